#pragma once
// The draw refresh's schedule: the seconds of the day at which the window's timer runs it.
namespace app {

// Seconds 45, 47, 50, 53 and 58 of every fifth minute from 02 (02, 07 .. 57) of the hours 09 to
// 23: sixty an hour, 900 a day, the first at 09:02:45 and the last at 23:57:58. Nothing else
// counts: neither the last refresh nor a second missed while the thread was busy.
constexpr bool is_refresh_instant(int hour, int minute, int second) {
  return hour >= 9 && hour < 24 && minute % 5 == 2 &&
         (second == 45 || second == 47 || second == 50 || second == 53 || second == 58);
}

}  // namespace app
