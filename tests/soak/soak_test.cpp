// The window's clock run through every second of a day, its ticks driven by a settable clock,
// against a server that publishes a draw every five minutes, drops the connection, or refuses
// logins.
#include <unistd.h>

#include <QTimer>
#include <fstream>
#include <random>

#include "window_fixture.h"

namespace {

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

std::string banner_of(const velmora::tds::Draw& d) {
  return "最新开奖结果>>>>>第" + d.issue + " 期        开奖号为>>>>>" + *d.text;
}

class Soak : public WindowTest {
 protected:
  // Runs the window's clock from second `from` to second `to` of the day (inclusive) as Qt runs
  // it: each tick comes when the window armed it for, up to 9 ms late, or one in eight 25 ms early
  // (as when the wall clock is slewed). `at` is called once for each second, before the tick
  // that handles it; it returns false to stop the run.
  void run_day(int from, int to, const std::function<bool(int)>& at) {
    auto* timer = window->findChild<QTimer*>("timer");
    ASSERT_NE(timer, nullptr);
    const QLabel* clock = find<QLabel>("st_26");
    long long ms = from * 1000LL;  // the wall clock, in milliseconds of the day
    int handled = from - 1;
    std::minstd_rand random(20240601);
    while (ms / 1000 <= to) {
      const int s = static_cast<int>(ms / 1000);
      now = {s / 3600, s / 60 % 60, s % 60, static_cast<int>(ms % 1000)};
      if (s != handled) {
        ASSERT_EQ(s, handled + 1) << "a second was skipped";
        if (!at(s)) return;
      }
      ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout"));
      if (s != handled) {
        ASSERT_EQ(clock->text().toStdString(), rt::format_hhmmss(now));
        handled = s;
        if (s % 60 == 0) QApplication::processEvents();
      }
      const auto r = static_cast<int>(random() % 80);
      ms += timer->interval() + (r < 10 ? -25 : r % 10);
    }
  }

  std::vector<std::vector<rt::Text>> plan_table() const {
    std::vector<std::vector<rt::Text>> rows;
    rt::Grid& t = grid("dw_3");
    for (long r = 1; r <= t.rowcount(); ++r)
      rows.push_back({t.getitem(r, "ls_issue"), t.getitem(r, "ls_a2"), t.getitem(r, "ls_a3")});
    return rows;
  }

  // A plan computed before the day starts, which no refresh may touch.
  void compute_plan() {
    click("cb_9");  // a planner
    for (int k = 1; k <= 12; ++k) cbx(k)->setChecked(k == 5);
    ddlb(9)->setText("5");
    ddlb(10)->setText("3");
    click("cb_18");
  }
};

}  // namespace

TEST_F(Soak, ADayOfRefreshesKeepsEveryDrawInOrder) {
  std::vector<velmora::tds::Draw> table = make_draws(600);
  open_window_on_server(600);
  compute_plan();
  const auto plan = plan_table();
  ASSERT_FALSE(plan.empty());

  long rss_at_ten = 0;
  int published = 0;
  run_day(0, 86399, [&](int s) {
    const int hour = s / 3600, minute = s / 60 % 60, second = s % 60;
    if (second == 0 && minute % 5 == 0 && hour >= 9 && hour <= 23) {
      table.push_back(make_draws(1, 601 + published++)[0]);
      server->set_draws(table);
    }
    if (s == 12 * 3600) server->drop_all_connections();
    if (s == 10 * 3600) rss_at_ten = resident_kib();
    return true;
  });
  const long rss_at_end = resident_kib();

  EXPECT_EQ(published, 180);
  // One answered SELECT for the start, one for each of the 900 instants but the one that found
  // the dropped connection, which the next instant reopened: early ticks in an instant's second
  // refreshed nothing more.
  const velmora::tds::Counters c = server->counters();
  EXPECT_EQ(c.queries_answered, 900u);
  EXPECT_EQ(c.logins_accepted, 2u);
  EXPECT_EQ(tr_sql->sqlcode, 0);

  const rt::Grid& history = grid("dw_1");
  ASSERT_EQ(history.rowcount(), 501);
  for (long r = 1; r <= 500; ++r) {
    const velmora::tds::Draw& want = table[table.size() - 500 + r - 1];
    ASSERT_EQ(history.getitem(r, "ls_issue"), want.issue) << "row " << r;
    ASSERT_EQ(history.getitem(r, "ls_a1"), want.text) << "row " << r;
  }
  EXPECT_EQ(history.getitem(501, "ls_issue"), std::to_string(20240000 + 781));
  EXPECT_EQ(history.getitem(501, "ls_a1"), std::nullopt);
  EXPECT_EQ(text_of("st_28").toStdString(), banner_of(table.back()));
  EXPECT_EQ(plan_table(), plan);
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(exits.empty());
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's quarantine keeps freed memory resident
  EXPECT_LE(rss_at_end, rss_at_ten * 105 / 100) << "KiB at 10:00 " << rss_at_ten;
#endif
  std::cout << "[ soak ] refresh SELECTs answered " << c.queries_answered - 1 << ", draws merged "
            << published << ", resident KiB at 10:00 " << rss_at_ten << ", at the end "
            << rss_at_end << std::endl;
}

TEST_F(Soak, RefusedReconnectionEndsTheProgramAtTheFirstInstantThatTriesIt) {
  std::vector<velmora::tds::Draw> table = make_draws(600);
  open_window_on_server(600);
  compute_plan();
  const auto plan = plan_table();

  int ended_at = -1, published = 0;
  run_day(14 * 3600, 16 * 3600, [&](int s) {
    if (!exits.empty()) {
      ended_at = s - 1;
      return false;  // the program has ended
    }
    if (s % 300 == 0) {
      table.push_back(make_draws(1, 601 + published++)[0]);
      server->set_draws(table);
    }
    if (s == 15 * 3600) {
      server->set_refuse_logins(true);
      server->drop_all_connections();
    }
    return true;
  });

  // 15:02:45 finds the dropped connection; 15:02:47 tries to reopen it and ends the program.
  EXPECT_EQ(ended_at, 15 * 3600 + 2 * 60 + 47);
  EXPECT_EQ(boxes, std::vector<std::string>{"提示！|远程数据库连接失败，请稍后再试！"});
  EXPECT_EQ(exits, std::vector<int>{1});
  // Everything merged before 15:00 is still there; the draw of 15:00 never arrived.
  const rt::Grid& history = grid("dw_1");
  ASSERT_EQ(history.rowcount(), 501);
  EXPECT_EQ(history.getitem(500, "ls_issue"), table[table.size() - 2].issue);
  EXPECT_EQ(text_of("st_28").toStdString(), banner_of(table[table.size() - 2]));
  EXPECT_EQ(plan_table(), plan);
}
