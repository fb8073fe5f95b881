#include "error.h"

#include <iostream>
#include <string>

#include "services.h"

namespace rt {

namespace {
int depth = 0;  // handlers running, outermost first; one thread only
}

bool in_handler() { return depth > 0; }

void report_error(std::string_view handler, std::string_view message) {
  std::cerr << "velmora: error in " << handler << ": " << message << std::endl;
  std::string text = "处理程序 ";
  text.append(handler).append(" 出错：\n").append(message);
  messagebox("Velmora", text);
}

bool run_handler(std::string_view name, const std::function<void()>& body) {
  struct Depth {
    Depth() { ++depth; }
    ~Depth() { --depth; }
  };
  const bool outermost = depth == 0;
  if (!outermost) {
    // A nested trigger: its error stops the caller too, so let it pass through.
    Depth d;
    body();
    return true;
  }
  std::string error;
  try {
    Depth d;
    body();
    return true;
  } catch (const Halt&) {
    return false;  // the end of the program is already requested
  } catch (const std::exception& e) {
    error = e.what();
  }
  // Reported outside the handler, so a handler run from inside the message box's own event
  // loop counts as outermost again.
  report_error(name, error);
  return false;
}

}  // namespace rt
