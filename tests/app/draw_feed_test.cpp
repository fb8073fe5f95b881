// The initial draw load and the draw refresh, through the real driver and our TDS server.
#include "app/draw_feed.h"

#include "app_fixture.h"
#include "runtime/grid.h"

namespace apptest {
namespace {

std::string banner_of(const Draw& d) {
  return "最新开奖结果>>>>>第" + d.issue + " 期        开奖号为>>>>>" + d.text.value_or("");
}

const std::string kTop500 =
    " SELECT TOP 500  *  From tab_bjpk10 order by tab_bjpk10.ls_issue desc ";
const std::string kTop5 = " SELECT TOP 5  *  From tab_bjpk10 order by tab_bjpk10.ls_issue desc ";

// Hands every SELECT on to the connection in tr_sql and keeps its text.
struct Recorder : rt::RowSource {
  std::vector<std::string> sent;
  std::optional<rt::Rows> select_rows(const std::string& sql) override {
    sent.push_back(sql);
    return tr_sql->select_rows(sql);
  }
};

class DrawFeedTest : public AppTest {
 protected:
  // Our server at 127.0.0.n with the table, connected as at start, grids bound as the window
  // binds them.
  TdsServer& open(int n, std::vector<Draw> table) {
    TdsServer& server = start_server(n, std::move(table));
    configure(n);
    EXPECT_TRUE(connect());
    feed.bind();
    return server;
  }

  void load() { feed.initial_load(); }
  void refresh() { feed.refresh(); }
  // A refresh instant as the window's timer has it: a failed connection is first opened anew.
  void refresh_instant() {
    feed.at_refresh_instant([this] { refresh(); });
  }

  // The history holds the newest `keep` draws of the table (ascending), then the next-issue row.
  void expect_history(const std::vector<Draw>& table, std::size_t keep,
                      const std::string& next_issue) {
    const auto issues = dw_1.column("ls_issue");
    const auto texts = dw_1.column("ls_a1");
    ASSERT_EQ(issues.size(), keep + 1);
    for (std::size_t i = 0; i < keep; ++i) {
      const Draw& d = table[table.size() - keep + i];
      ASSERT_EQ(issues[i], d.issue) << "row " << i + 1;
      ASSERT_EQ(texts[i], d.text) << "row " << i + 1;
    }
    EXPECT_EQ(issues.back(), next_issue);
    EXPECT_EQ(texts.back(), std::nullopt);  // no value, not even ""
    EXPECT_EQ(dw_1.scrolled_row(), dw_1.rowcount());
  }

  void SetUp() override {
    AppTest::SetUp();
    feed.on_banner = [this](const std::string& text) {
      EXPECT_EQ(text, feed.banner());
      ++banner_sets;
    };
  }

  app::DrawFeed feed;
  rt::Grid& dw_1 = feed.dw_1();
  rt::Grid& dw_2 = feed.dw_2();
  const std::string& banner = feed.banner();
  int banner_sets = 0;
};

TEST_F(DrawFeedTest, InitialLoadKeepsTheNewest500InNumericOrder) {
  struct Case {
    int n;
    std::vector<Draw> table;
  };
  // The tables cross from 999 to 1000, where text order and number order part.
  for (const Case& c : {Case{30, make_draws(700, 600)}, Case{31, make_draws(700, 499)},
                        Case{32, make_draws(42, 1)}, Case{33, make_draws(999, 2)}}) {
    SCOPED_TRACE(std::to_string(c.table.size()) + " draws");
    open(c.n, c.table);
    banner_sets = 0;
    load();
    const std::size_t keep = std::min<std::size_t>(c.table.size(), 500);
    expect_history(c.table, keep, std::to_string(std::stoll(c.table.back().issue) + 1));
    EXPECT_EQ(banner, banner_of(c.table.back()));
    EXPECT_EQ(banner_sets, 1);
    tr_sql.reset();
    server_.reset();
  }
}

TEST_F(DrawFeedTest, InitialLoadOfAnEmptyTableLeavesAllEmpty) {
  open(34, {});
  load();
  EXPECT_EQ(dw_1.rowcount(), 0);
  EXPECT_EQ(banner_sets, 0);
}

TEST_F(DrawFeedTest, NextIssueNumberIsCountedOnTheDigits) {
  TdsServer& server = open(35, {});
  for (const auto& [issue, next] : std::vector<std::pair<std::string, std::string>>{
           {"41", "42"},
           {"041", "42"},
           {"999", "1000"},
           {"20241231999", "20241232000"},
           {"12345678901234567890", "12345678901234567891"},
           {"99999999999999999999", "100000000000000000000"}}) {
    SCOPED_TRACE(issue);
    server.set_draws({{issue, "01,02,03,04,05,06,07,08,09,10"}});
    load();
    ASSERT_EQ(dw_1.rowcount(), 2);
    EXPECT_EQ(dw_1.getitem(1, "ls_issue"), issue);
    EXPECT_EQ(dw_1.getitem(2, "ls_issue"), next);
  }
}

TEST_F(DrawFeedTest, NullDrawTextStaysApartFromEmpty) {
  std::vector<Draw> table = make_draws(1, 5);
  table[2].text = std::nullopt;
  table[3].text = "";
  TdsServer& server = open(36, table);
  load();
  expect_history(table, 5, "6");
  EXPECT_EQ(dw_1.getitem(3, "ls_a1"), std::nullopt);
  EXPECT_EQ(dw_1.getitem(4, "ls_a1"), "");

  // A banner with a part that holds no value holds none either: it shows empty.
  table[4].text = std::nullopt;
  server.set_draws(table);
  load();
  EXPECT_EQ(banner, "");
}

TEST_F(DrawFeedTest, RefreshKeepsTheNewest500InARowHoweverManyDrawsArrive) {
  const std::vector<Draw> base = make_draws(1, 600);
  TdsServer& server = open(40, base);
  const auto recorder = std::make_shared<Recorder>();
  dw_1.settransobject(recorder);
  dw_2.settransobject(recorder);
  struct Case {
    std::string name;
    int new_draws;
    bool change_newest;  // the newest draw comes back with another text, same issue number
  };
  // From five new draws on, the buffer no longer reaches back to the history's newest draw, and
  // merging would leave the draws between out: the history is loaded whole instead.
  for (const Case& c : {Case{"no new draw", 0, false}, Case{"one new draw", 1, false},
                        Case{"two new draws", 2, false}, Case{"four new draws", 4, false},
                        Case{"five new draws", 5, false}, Case{"six new draws", 6, false},
                        Case{"eight new draws", 8, false}, Case{"forty new draws", 40, false},
                        Case{"equal issue", 0, true}}) {
    SCOPED_TRACE(c.name);
    server.set_draws(base);
    load();
    std::vector<Draw> table = base;
    if (c.change_newest) table.back().text = "10,09,08,07,06,05,04,03,02,01";
    for (const Draw& d : make_draws(601, c.new_draws)) table.push_back(d);
    server.set_draws(table);

    recorder->sent.clear();
    refresh();
    const bool reload = c.new_draws >= 5;
    const std::vector<std::string> sent =
        reload ? std::vector<std::string>{kTop5, kTop500} : std::vector<std::string>{kTop5};
    EXPECT_EQ(recorder->sent, sent);
    EXPECT_EQ(dw_2.rowcount(), 6);
    EXPECT_EQ(dw_1.rowcount(), 501);
    expect_history(c.change_newest ? base : table, 500, std::to_string(601 + c.new_draws));
    EXPECT_EQ(banner, banner_of(table.back()));
  }
}

TEST_F(DrawFeedTest, RefreshOfSmallTables) {
  std::vector<Draw> table = make_draws(1, 3);
  TdsServer& server = open(41, table);
  load();

  // Four draws: the banner comes from the newest of them, not from a fifth row.
  table.push_back(make_draws(4, 1)[0]);
  server.set_draws(table);
  refresh();
  expect_history(table, 3, "5");
  EXPECT_EQ(banner, banner_of(table.back()));

  // An issue text that is no number never counts as new.
  std::vector<Draw> with_text = table;
  with_text.push_back({"4a", "01,02,03,04,05,06,07,08,09,10"});
  server.set_draws(with_text);
  refresh();
  expect_history(table, 3, "5");
}

TEST_F(DrawFeedTest, AnEmptyHistoryIsFilledByTheFirstRefreshThatFindsDraws) {
  // The table was empty at start, or the initial load failed after a good login.
  for (const bool failed_load : {false, true}) {
    SCOPED_TRACE(failed_load ? "failed load" : "empty table");
    const std::vector<Draw> table = make_draws(1, 640);
    TdsServer& server = open(failed_load ? 46 : 42, failed_load ? table : std::vector<Draw>{});
    if (failed_load) server.set_drop_after(0);
    load();
    EXPECT_EQ(dw_1.rowcount(), 0);

    if (failed_load) {
      refresh_instant();  // connects anew after the failure, then refreshes
      EXPECT_EQ(server.counters().logins_accepted, 2u);
    } else {
      refresh();  // still nothing to show
      EXPECT_EQ(dw_2.rowcount(), 0);
      EXPECT_EQ(dw_1.rowcount(), 0);
      EXPECT_EQ(banner_sets, 0);
      server.set_draws(table);
      refresh();
    }
    EXPECT_EQ(dw_2.rowcount(), 6);
    expect_history(table, 500, "641");
    EXPECT_EQ(banner, banner_of(table.back()));
    tr_sql.reset();
    server_.reset();
    dw_1.reset();
    banner_sets = 0;
  }
}

TEST_F(DrawFeedTest, HistoryWithoutADrawIsLoadedWhole) {
  const std::vector<Draw> table = make_draws(1, 7);
  open(43, table);
  dw_1.insertrow(0);
  dw_1.setitem(1, "ls_issue", std::string("3"));  // a lone next-issue row
  refresh();
  expect_history(table, 7, "8");
  EXPECT_EQ(banner, banner_of(table.back()));
}

TEST_F(DrawFeedTest, AFailedReloadKeepsTheHistoryForTheNextRefresh) {
  std::vector<Draw> table = make_draws(1, 600);
  TdsServer& server = open(47, table);
  load();
  const std::string loaded_banner = banner;
  for (const Draw& d : make_draws(601, 8)) table.push_back(d);
  server.set_draws(table);

  server.set_drop_after(1);  // the buffer comes; the connection drops on the reload
  refresh();
  ASSERT_TRUE(tr_sql->sqlcode.has_value());
  EXPECT_NE(*tr_sql->sqlcode, 0);
  EXPECT_EQ(dw_2.rowcount(), 6);
  expect_history(std::vector<Draw>(table.begin(), table.end() - 8), 500, "601");
  EXPECT_EQ(banner, loaded_banner);

  refresh_instant();
  expect_history(table, 500, "609");
  EXPECT_EQ(banner, banner_of(table.back()));
}

TEST_F(DrawFeedTest, FailedRefreshChangesNothingAndAReconnectionMergesAgain) {
  std::vector<Draw> table = make_draws(1, 600);
  TdsServer& server = open(44, table);
  load();
  const std::string loaded_banner = banner;
  table.push_back(make_draws(601, 1)[0]);
  server.set_draws(table);

  // The connection drops on the next query; then the server stops answering.
  rt::Transaction::set_test_timeouts(2, 2);
  for (const bool drop : {true, false}) {
    SCOPED_TRACE(drop ? "dropped" : "stalled");
    if (drop) {
      server.set_drop_after(0);
    } else {
      ASSERT_TRUE(connect());
      feed.bind();
      server.set_stall(true);
    }
    refresh();
    ASSERT_TRUE(tr_sql->sqlcode.has_value());
    EXPECT_NE(*tr_sql->sqlcode, 0);
    EXPECT_EQ(dw_2.rowcount(), 0);
    expect_history(std::vector<Draw>(table.begin(), table.end() - 1), 500, "601");
    EXPECT_EQ(banner, loaded_banner);
    server.set_stall(false);
  }

  // As the window's timer does: reconnect, then refresh when the new connection is sound.
  const auto logins = server.counters().logins_accepted;
  refresh_instant();
  EXPECT_EQ(server.counters().logins_accepted, logins + 1);
  EXPECT_EQ(tr_sql->sqlcode, 0);
  expect_history(table, 500, "602");
  EXPECT_EQ(banner, banner_of(table.back()));
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(DrawFeedTest, ThousandRefreshesKeep500DrawsWithoutGaps) {
  std::vector<Draw> table = make_draws(1, 600);
  TdsServer& server = open(45, table);
  load();
  long long next = 601;
  for (int run = 1; run <= 1000; ++run) {
    // A new draw every third run, two at once every tenth (a missed refresh instant).
    const int arriving = run % 10 == 0 ? 2 : (run % 3 == 0 ? 1 : 0);
    for (int i = 0; i < arriving; ++i) table.push_back(make_draws(next++, 1)[0]);
    if (arriving > 0) server.set_draws(table);
    refresh();
    SCOPED_TRACE("run " + std::to_string(run));
    expect_history(table, 500, std::to_string(next));
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
  EXPECT_EQ(banner, banner_of(table.back()));
}

}  // namespace
}  // namespace apptest
