// The refresh instants of the day.
#include "app/refresh_schedule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Instant {
  int hour, minute, second;
  bool refresh;
};

// Builds the unpadded form "H:M:S", so 9:02:45 reads "9:2:45", the form the expectations below
// compare against.
std::string name(const Instant& t) {
  return std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" + std::to_string(t.second);
}

}  // namespace

TEST(RefreshSchedule, TableOfTimes) {
  // Besides refresh instants, the table checks the edges: the second either side of 9:02:45,
  // 8:57:45 before the day's first instant, 0:02:45, the out-of-range hour 24, and the day's very
  // start and end.
  std::vector<Instant> cases{{9, 2, 45, true},   {9, 2, 44, false},  {9, 2, 46, false},
                             {9, 2, 59, false},  {8, 57, 45, false}, {0, 2, 45, false},
                             {23, 57, 58, true}, {24, 2, 45, false}, {10, 7, 47, true},
                             {10, 7, 50, true},  {10, 7, 53, true},  {12, 32, 45, true},
                             {9, 0, 0, false},   {23, 59, 59, false}};
  // Minutes other than those at which refreshes are expected stay false even at every refresh
  // second.
  for (int minute : {0, 1, 3, 5, 58, 59})
    for (int second : {45, 47, 50, 53, 58}) cases.push_back({10, minute, second, false});
  // At the refresh minutes, neighbouring seconds that are not refresh seconds stay false.
  for (int second : {44, 46, 48, 49, 51, 59})
    for (int minute : {2, 7, 57}) cases.push_back({10, minute, second, false});
  for (const Instant& t : cases)
    EXPECT_EQ(app::is_refresh_instant(t.hour, t.minute, t.second), t.refresh) << name(t);
}

TEST(RefreshSchedule, NineHundredADayFromTheFirstToTheLast) {
  int count = 0;
  std::string first, last;
  for (int hour = 0; hour < 24; ++hour)
    for (int minute = 0; minute < 60; ++minute)
      for (int second = 0; second < 60; ++second)
        if (app::is_refresh_instant(hour, minute, second)) {
          ++count;
          // The loops run in time order, so the first hit sets first once and the last hit left in
          // last is the day's latest.
          if (first.empty()) first = name({hour, minute, second, true});
          last = name({hour, minute, second, true});
        }
  // 900 matches 15 hours (9 to 23) × 12 minutes ending in 2 or 7 × 5 seconds (45, 47, 50, 53, 58).
  EXPECT_EQ(count, 900);
  EXPECT_EQ(first, "9:2:45");
  EXPECT_EQ(last, "23:57:58");
}
