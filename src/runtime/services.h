#pragma once
// Services the host runtime takes from the windowing layer: message boxes, the clipboard,
// the end of the program and the clock. The window installs real ones; tests install their
// own to see what was shown or copied. Without an installed service a message box goes to
// standard error, the clipboard is a plain string and halt() ends the process.
#include <algorithm>
#include <functional>
#include <string>

namespace rt {

struct TimeOfDay {
  int hour = 0;         // 0..23
  int minute = 0;       // 0..59
  int second = 0;       // 0..59
  int millisecond = 0;  // 0..999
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

// The window's clock ticks this long after each whole second of the wall clock, so that a tick
// that fires a little early or reads a clock a little behind still finds the new second.
constexpr int kTickAfterSecondMs = 20;

// Milliseconds from a reading `ms_into_second` into its second until the next tick, just after
// the next whole second. The tick that took the reading handles its own second, so also a reading
// a few milliseconds into it waits for the next second.
constexpr int ms_until_next_tick(int ms_into_second) {
  return 1000 - std::clamp(ms_into_second, 0, 999) + kTickAfterSecondMs;
}

}  // namespace rt
