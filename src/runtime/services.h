#pragma once
// Services the host runtime takes from the windowing layer: message boxes, the clipboard,
// the end of the program and the clock. The window installs real ones; tests install their
// own to see what was shown or copied. Without an installed service a message box goes to
// standard error, the clipboard is a plain string and halt() ends the process.
#include <functional>
#include <string>

namespace rt {

struct TimeOfDay {
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..59
};

struct Services {
  // Shows a modal message box with one OK button and returns when it was closed.
  std::function<void(const std::string& title, const std::string& text)> message_box;
  // Replaces the clipboard's text.
  std::function<void(const std::string& text)> set_clipboard;
  std::function<std::string()> clipboard;
  // Asks the program to end with the given status; halt() then unwinds the running handlers.
  std::function<void(int status)> request_exit;
  // The current local time of day.
  std::function<TimeOfDay()> now;
};

// The installed services; members left empty fall back to the defaults above.
Services& services();

void messagebox(const std::string& title, const std::string& text);
void set_clipboard(const std::string& text);
std::string clipboard();
// Ends the program: requests the exit, then throws Halt so nothing after it runs.
[[noreturn]] void halt(int status);

TimeOfDay now();
// "hhmmss": hour 00..23, minute, second.
std::string format_hhmmss(const TimeOfDay& t);
inline std::string now_hhmmss() { return format_hhmmss(now()); }

}  // namespace rt
