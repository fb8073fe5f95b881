/*
 * Tests the runtime's replaceable service hooks and its handler runner. The fixture resets
 * rt::services() around each test and records what message_box and request_exit receive, so no
 * real window opens and no exit happens. run_handler is expected to return false when its body
 * ends by an error or a halt. An error in a nested handler also ends every handler around it, and
 * it is reported once, under the outermost handler's name.
 */
#include "runtime/services.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/error.h"

namespace {

struct Recorded : ::testing::Test {
  std::vector<std::string> boxes;
  std::vector<int> exits;
  void SetUp() override {
    // Cleared first so that a hook left by another test, such as now, cannot leak in.
    rt::services() = {};
    rt::services().message_box = [this](const std::string& title, const std::string& text) {
      boxes.push_back(title + "|" + text);
    };
    rt::services().request_exit = [this](int status) { exits.push_back(status); };
  }
  void TearDown() override { rt::services() = {}; }
};

}  // namespace

TEST_F(Recorded, ErrorStopsTheHandlerAndIsReportedOnce) {
  std::vector<std::string> steps;
  const bool ok = rt::run_handler("cb_18.clicked", [&] {
    steps.push_back("before");
    rt::run_handler("cb_1.clicked", [&] {
      steps.push_back("nested");
      throw rt::RuntimeError("row 502 is outside rows 1..501");
    });
    steps.push_back("after nested");  // must not run: the caller stops too
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(steps, (std::vector<std::string>{"before", "nested"}));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("cb_18.clicked"), std::string::npos);
  EXPECT_NE(boxes[0].find("row 502"), std::string::npos);
  // The runner's nesting state is restored after the error, so the next handler runs normally.
  EXPECT_FALSE(rt::in_handler());
  EXPECT_TRUE(rt::run_handler("ok", [] {}));
}

TEST_F(Recorded, HaltEndsTheHandlerSilently) {
  bool after = false;
  EXPECT_FALSE(rt::run_handler("timer", [&] {
    rt::halt(1);
    after = true;
  }));
  EXPECT_FALSE(after);
  EXPECT_EQ(exits, std::vector<int>{1});
  EXPECT_TRUE(boxes.empty());
}

TEST_F(Recorded, ClockAndClipboard) {
  rt::services().now = [] { return rt::TimeOfDay{9, 2, 45}; };
  EXPECT_EQ(rt::now_hhmmss(), "090245");
  EXPECT_EQ(rt::format_hhmmss({23, 59, 5}), "235905");
  // With no hook installed, the system clock is used and the result is still six digits.
  rt::services().now = nullptr;
  EXPECT_EQ(rt::now_hhmmss().size(), 6u);
  const int ms = rt::now().millisecond;
  EXPECT_GE(ms, 0);
  EXPECT_LE(ms, 999);

  rt::set_clipboard("01 02 03");
  EXPECT_EQ(rt::clipboard(), "01 02 03");
}

TEST(Clock, TheNextTickComesJustAfterTheNextWholeSecond) {
  struct Case {
    int ms_into_second;
    int wait;
  };
  // Readings below 0 or above 999 are clamped, so -3 waits like 0 and 1000 waits like 999. From
  // 500 ms, a wait of 520 ms lands at 1020, which is 20 ms past the whole second.
  const Case cases[] = {{0, 1020}, {1, 1019}, {19, 1001}, {20, 1000}, {21, 999},  {500, 520},
                        {979, 41}, {980, 40}, {998, 22},  {999, 21},  {-3, 1020}, {1000, 21}};
  for (const Case& c : cases)
    EXPECT_EQ(rt::ms_until_next_tick(c.ms_into_second), c.wait) << c.ms_into_second;
  // From every reading the tick lands at the same point of the next second.
  for (int ms = 0; ms <= 999; ++ms)
    EXPECT_EQ(ms + rt::ms_until_next_tick(ms), 1000 + rt::kTickAfterSecondMs) << ms;
}
