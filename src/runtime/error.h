#pragma once
// Run-time errors and the handler boundary.
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace rt {

// A failed host call, an index outside an array, a number outside its range: stops the
// running handler (and every handler that triggered it) at that point.
class RuntimeError : public std::runtime_error {
 public:
  explicit RuntimeError(const std::string& what) : std::runtime_error(what) {}
};

// Thrown by halt() after the program's end has been requested, so that the running handlers
// stop where they are; the outermost handler boundary swallows it.
struct Halt {
  int status;
};

// Runs a named handler. Nested inside another handler, an error passes through so the caller
// stops too; at the outermost level a RuntimeError (or any std::exception) is reported once,
// through report_error(), and the function returns false. Halt is swallowed at the outermost
// level (the end of the program is already under way) and also gives false.
bool run_handler(std::string_view name, const std::function<void()>& body);

// True while a handler runs (inside run_handler).
bool in_handler();

// Where an error stops: one line on standard error, and the message-box service.
void report_error(std::string_view handler, std::string_view message);

}  // namespace rt
