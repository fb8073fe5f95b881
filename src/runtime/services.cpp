/*
 * Routes each service through the one process-wide Services object. Any member left empty falls
 * back to a local default.
 */
#include "services.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include "error.h"

namespace rt {

Services& services() {
  // A function-local static, built on first use and shared by every caller.
  static Services s;
  return s;
}

namespace {
std::string& fallback_clipboard() {
  static std::string text;
  return text;
}
}  // namespace

void messagebox(const std::string& title, const std::string& text) {
  if (services().message_box) {
    services().message_box(title, text);
  } else {
    std::cerr << title << ": " << text << std::endl;
  }
}

void set_clipboard(const std::string& text) {
  if (services().set_clipboard) {
    services().set_clipboard(text);
  } else {
    // This text lives only in this process; other programs never see it.
    fallback_clipboard() = text;
  }
}

std::string clipboard() {
  return services().clipboard ? services().clipboard() : fallback_clipboard();
}

void halt(int status) {
  // Without request_exit, std::exit ends the process at once, unwinding nothing; with it, throwing
  // Halt unwinds the handlers.
  if (!services().request_exit) std::exit(status);
  services().request_exit(status);
  throw Halt{status};
}

TimeOfDay now() {
  if (services().now) return services().now();
  using namespace std::chrono;
  const auto since_epoch = system_clock::now().time_since_epoch();
  const std::time_t t = duration_cast<seconds>(since_epoch).count();
  std::tm local{};
  localtime_r(&t, &local);
  // Seconds and milliseconds come from the same reading, so they agree.
  return {local.tm_hour, local.tm_min, local.tm_sec,
          static_cast<int>(duration_cast<milliseconds>(since_epoch).count() % 1000)};
}

std::string format_hhmmss(const TimeOfDay& t) {
  char buf[16];
  // Each field is kept to two digits, so 9:05:03 gives "090503".
  std::snprintf(buf, sizeof buf, "%02d%02d%02d", t.hour % 100, t.minute % 100, t.second % 100);
  return buf;
}

}  // namespace rt
