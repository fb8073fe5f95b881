// The clock and the refresh schedule, against the TDS test server.
#include <QTime>
#include <QTimer>
#include <chrono>
#include <thread>

#include "window_fixture.h"

namespace {

rt::TimeOfDay at(int h, int m, int s) { return {h, m, s}; }

}  // namespace

class TimerTest : public WindowTest {
 protected:
  // One tick at the time t; true when it refreshed the draws.
  bool tick(rt::TimeOfDay t) {
    times = {t};
    const auto before = server->counters().queries_answered;
    window->timer();
    return server->counters().queries_answered != before;
  }

  QTimer* clock_timer() {
    auto* timer = window->findChild<QTimer*>("timer");
    EXPECT_NE(timer, nullptr);
    return timer;
  }

  std::string newest_issue() {
    rt::Grid& history = grid("dw_1");
    return history.getitem(history.rowcount() - 1, "ls_issue").value_or("");
  }
};

TEST_F(TimerTest, RefreshesAtTheScheduledInstantsOnly) {
  open_window_on_server();
  struct Case {
    rt::TimeOfDay time;
    bool refresh;
  };
  std::vector<Case> cases{{at(9, 2, 45), true},   {at(9, 2, 44), false},  {at(9, 2, 46), false},
                          {at(9, 2, 59), false},  {at(8, 57, 45), false}, {at(0, 2, 45), false},
                          {at(23, 57, 58), true}, {at(10, 7, 47), true},  {at(10, 7, 50), true},
                          {at(10, 7, 53), true},  {at(10, 7, 58), true},  {at(12, 32, 45), true}};
  for (int minute : {0, 1, 3, 5, 58, 59}) cases.push_back({at(10, minute, 45), false});
  for (int second : {44, 46, 48, 49, 51, 59}) cases.push_back({at(10, 7, second), false});
  for (const Case& c : cases) {
    const std::string hhmmss = rt::format_hhmmss(c.time);
    EXPECT_EQ(tick(c.time), c.refresh) << hhmmss;
    EXPECT_EQ(text_of("st_26").toStdString(), hhmmss);
  }
  EXPECT_TRUE(boxes.empty());
}

TEST_F(TimerTest, EachSecondIsHandledOnce) {
  open_window_on_server();
  struct Case {
    rt::TimeOfDay time;
    const char* shown;
    bool refresh;
  };
  const Case cases[] = {
      {{9, 2, 44, 20}, "090244", false},
      {{9, 2, 44, 999}, "090244", false},  // early: its second is handled already
      {{9, 2, 45, 20}, "090245", true},
      {{9, 2, 45, 21}, "090245", false},  // the same refresh second again
      {{9, 2, 45, 990}, "090245", false},
      {{9, 2, 47, 400}, "090247", true},   // after a handler that held the thread: the second now
      {{9, 2, 46, 990}, "090246", false},  // the wall clock set back: its seconds come again
      {{9, 2, 47, 20}, "090247", true},
      {{9, 2, 48, 20}, "090248", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tick(c.time), c.refresh) << c.shown << "." << c.time.millisecond;
    EXPECT_EQ(text_of("st_26").toStdString(), c.shown) << c.time.millisecond;
  }
  EXPECT_TRUE(boxes.empty());
}

TEST_F(TimerTest, EveryTickArmsAPreciseTimerForJustAfterTheNextSecond) {
  open_window_on_server();
  auto* timer = window->findChild<QTimer*>("timer");
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isActive());
  EXPECT_TRUE(timer->isSingleShot());
  EXPECT_EQ(timer->timerType(), Qt::PreciseTimer);
  const std::pair<rt::TimeOfDay, int> ticks[] = {
      {{9, 2, 44, 20}, 1000}, {{9, 2, 44, 999}, 21}, {{9, 2, 45, 20}, 1000}, {{9, 2, 46, 37}, 983}};
  for (const auto& [time, wait] : ticks) {
    now = time;
    const auto before = server->counters().queries_answered;
    // The timeout as Qt delivers it.
    ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout"));
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), wait) << time.millisecond;
    EXPECT_EQ(text_of("st_26").toStdString(), rt::format_hhmmss(time));
    EXPECT_EQ(server->counters().queries_answered - before, time.second == 45 ? 1u : 0u);
  }
}

// The clock and the schedule see one reading: a tick held across the turn of a second between
// two readings would refresh at a second it did not show, or not at one it showed.
TEST_F(TimerTest, TheClockAndTheScheduleSeeOneReading) {
  open_window_on_server();
  const std::pair<rt::TimeOfDay, rt::TimeOfDay> readings[] = {{at(9, 2, 44), at(9, 2, 45)},
                                                              {at(9, 2, 45), at(9, 2, 46)}};
  for (const auto& [first, next] : readings) {
    times = {first, next};
    const auto before = server->counters().queries_answered;
    window->timer();
    EXPECT_EQ(text_of("st_26").toStdString(), rt::format_hhmmss(first));
    EXPECT_EQ(server->counters().queries_answered - before, first.second == 45 ? 1u : 0u)
        << rt::format_hhmmss(first);
  }
}

// A tick whose handler holds the thread past the next second (a slow refresh) has armed the
// next one already: it comes as soon as the thread is free, and handles the second then current.
TEST_F(TimerTest, AfterAHandlerThatHeldTheThreadTheNextTickComesAtOnce) {
  open_window_on_server();
  QTimer* timer = clock_timer();
  server->set_freeze(true);  // the refresh's SELECT is answered 1.3 s late
  std::thread thaw([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    server->set_freeze(false);
  });
  now = {9, 2, 45, 20};
  const auto before = server->counters().queries_answered;
  ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout"));
  thaw.join();
  EXPECT_EQ(server->counters().queries_answered, before + 1);
  EXPECT_EQ(text_of("st_26"), "090245");
  now = {9, 2, 46, 330};  // the clock once the refresh has returned
  QTest::qWait(300);
  EXPECT_EQ(text_of("st_26"), "090246");
}

// With the window's own clock, each tick shows the second it came in and arms the next one for
// just after the turn of the second: from its milliseconds, not a whole second on.
TEST_F(TimerTest, TheRealClockArmsEachTickForJustAfterTheNextSecond) {
  open_window();
  rt::services().now = real_clock;
  QTimer* timer = clock_timer();
  struct Tick {
    QTime handled;  // just after the tick's handler
    int wait;       // the wait it armed
    QString shown;
  };
  std::vector<Tick> ticks;
  QObject::connect(timer, &QTimer::timeout, window.get(), [&] {
    ticks.push_back({QTime::currentTime(), timer->interval(), text_of("st_26")});
  });
  // A first tick in the middle of a second, as after a handler that held the thread.
  while (QTime::currentTime().msec() < 500 || QTime::currentTime().msec() > 700) QTest::qSleep(5);
  ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.size() == 3; }, 5000));
  for (const Tick& t : ticks) {
    SCOPED_TRACE(t.handled.toString("hh:mm:ss.zzz").toStdString());
    EXPECT_EQ(t.shown, t.handled.toString("hhmmss"));
    // Due 20 ms after the next second, give or take the time the handler took (generous, for a
    // busy machine); a wait armed a whole second on is due hundreds of milliseconds later.
    const int due = (t.handled.msec() + t.wait) % 1000;
    EXPECT_GE(due, rt::kTickAfterSecondMs);
    EXPECT_LT(due, rt::kTickAfterSecondMs + 200);
  }
}

TEST_F(TimerTest, AFailedConnectionIsReopenedAndRefreshedInTheSameTick) {
  open_window_on_server(20);
  ASSERT_EQ(newest_issue(), "20240020");
  server->set_draws(make_draws(22));

  // The server goes away between instants: the refresh fails and leaves its code behind.
  server->drop_all_connections();
  EXPECT_FALSE(tick(at(14, 12, 45)));
  ASSERT_TRUE(tr_sql->sqlcode.has_value());
  ASSERT_NE(*tr_sql->sqlcode, 0);
  EXPECT_EQ(newest_issue(), "20240020");

  const auto logins = server->counters().logins_accepted;
  EXPECT_TRUE(tick(at(14, 12, 47)));
  EXPECT_EQ(server->counters().logins_accepted, logins + 1);
  EXPECT_EQ(newest_issue(), "20240022");
  EXPECT_EQ(grid("dw_1").transobject(), tr_sql);
  EXPECT_EQ(grid("dw_2").transobject(), tr_sql);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(TimerTest, AFailedReconnectionShowsTheMessageAndEndsTheProgram) {
  open_window_on_server();
  tr_sql->sqlcode = -1;
  server->set_refuse_logins(true);
  EXPECT_FALSE(tick(at(9, 2, 45)));  // returns: the end unwinds to the handler boundary
  EXPECT_EQ(boxes, std::vector<std::string>{"提示！|远程数据库连接失败，请稍后再试！"});
  EXPECT_EQ(exits, std::vector<int>{1});
}

TEST_F(TimerTest, NoTickIsHandledWhileTheFailureMessageWaits) {
  open_window_on_server();
  tr_sql->sqlcode = -1;
  server->set_refuse_logins(true);
  // The window's timer goes on firing while the message box runs its own event loop.
  on_box = [this] {
    on_box = nullptr;
    times = {at(9, 2, 50), at(9, 2, 50)};
    window->timer();
  };
  tick(at(9, 2, 45));
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(exits, std::vector<int>{1});
  EXPECT_EQ(text_of("st_26"), "090245");
}

TEST_F(TimerTest, EightDrawsAtOnceLeaveNoHoleAndThePlanTableAlone) {
  open_window_on_server(600);
  for (int k = 1; k <= 12; ++k) cbx(k)->setChecked(k == 5);
  ddlb(9)->setText("5");
  ddlb(10)->setText("3");
  click("cb_18");
  const rt::Grid& plan = grid("dw_3");
  ASSERT_GT(plan.rowcount(), 0);
  const std::vector<rt::Text> planned = plan.column("ls_a2");

  const std::vector<velmora::tds::Draw> table = make_draws(608);
  server->set_draws(table);
  EXPECT_TRUE(tick(at(10, 7, 45)));
  const rt::Grid& history = grid("dw_1");
  ASSERT_EQ(history.rowcount(), 501);
  for (long r = 1; r <= 500; ++r)
    ASSERT_EQ(history.getitem(r, "ls_issue"), std::to_string(20240108 + r)) << "row " << r;
  EXPECT_EQ(history.getitem(501, "ls_issue"), "20240609");
  EXPECT_EQ(find<mainwindow::GridView>("dw_1")->model()->rowCount(), 501);
  EXPECT_EQ(text_of("st_28").toStdString(),
            "最新开奖结果>>>>>第20240608 期        开奖号为>>>>>" + *table.back().text);
  EXPECT_EQ(plan.column("ls_a2"), planned);
  EXPECT_TRUE(boxes.empty());
}
