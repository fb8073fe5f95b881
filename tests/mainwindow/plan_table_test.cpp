// The plan table: the plan button's history gate and output, and the copy of a row's plan text.
#include <QClipboard>
#include <QPlainTextEdit>

#include "planning/plan_request.h"
#include "window_fixture.h"

namespace {

void add_row(rt::Grid& table, const char* place, const char* plan, const char* mark) {
  const long row = table.insertrow(0);
  table.setitem(row, "ls_issue", std::string("730 - 732"));
  table.setitem(row, "ls_a1", std::string(place));
  table.setitem(row, "ls_a2", std::string(plan));
  table.setitem(row, "ls_a3", std::string(mark));
  table.setitem(row, "ls_a4", std::string(plan));
}

}  // namespace

class PlanTableTest : public WindowTest {
 protected:
  void double_click_row(int row) {  // row from 1; 0 for below the last row
    auto* view = find<mainwindow::GridView>("dw_3");
    const QPoint at = row > 0 ? view->visualRect(view->model()->index(row - 1, 2)).center()
                              : QPoint(20, view->viewport()->height() - 30);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
  }
  QString mle() { return find<QPlainTextEdit>("mle_1")->toPlainText(); }
  QString clipboard() { return QGuiApplication::clipboard()->text(); }
};

TEST_F(PlanTableTest, DoubleClickCopiesTheRowsPlanText) {
  open_window();
  QGuiApplication::clipboard()->setText("before");
  double_click_row(0);  // an empty table: nothing happens
  EXPECT_EQ(mle(), "");
  EXPECT_EQ(clipboard(), "before");

  rt::Grid& table = grid("dw_3");
  add_row(table, "五位", "03 07 10", "中");
  add_row(table, "冠军", "大", "错");
  add_row(table, "亚军", "", "错");
  add_row(table, "亚军", "单", "未完成");

  double_click_row(1);
  EXPECT_EQ(mle(), "03 07 10");
  EXPECT_EQ(find<QPlainTextEdit>("mle_1")->textCursor().selectedText(), "03 07 10");
  EXPECT_EQ(clipboard(), "03 07 10");

  double_click_row(2);
  EXPECT_EQ(clipboard(), QString::fromUtf8("大"));
  double_click_row(4);  // the running cycle's row like any other
  EXPECT_EQ(clipboard(), QString::fromUtf8("单"));

  double_click_row(3);  // an empty plan text empties the edit and leaves the clipboard alone
  EXPECT_EQ(mle(), "");
  EXPECT_EQ(clipboard(), QString::fromUtf8("单"));

  double_click_row(1);
  double_click_row(0);  // below the rows
  EXPECT_EQ(mle(), "03 07 10");
  EXPECT_EQ(clipboard(), "03 07 10");
  EXPECT_EQ(table.rowcount(), 4);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(PlanTableTest, PlanButtonNeedsMoreThan300RowsOfHistory) {
  for (int draws : {299, 300}) {
    SCOPED_TRACE(draws);
    write_ini(
        "[main]\ncbx_1=0\ncbx_2=0\ncbx_3=0\ncbx_4=0\ncbx_5=0\ncbx_6=0\ncbx_7=0\ncbx_8=0\n"
        "cbx_9=0\ncbx_10=0\ncbx_11=0\ncbx_12=0\n");
    open_window(draws);
    rt::Grid& table = grid("dw_3");
    add_row(table, "五位", "01 02", "中");  // the previous request's table
    click("cb_18");
    // 300 rows (299 draws and the next-issue row): nothing changes; 301 rows: the table is
    // emptied, and stays empty with no row ticked.
    EXPECT_EQ(table.rowcount(), draws == 299 ? 1 : 0);
    EXPECT_TRUE(boxes.empty());
    close_all();
  }
}

TEST_F(PlanTableTest, PlanButtonWritesTheComputedPlanAndRanking) {
  write_ini(
      "[main]\ncbx_1=0\ncbx_2=0\ncbx_3=0\ncbx_4=0\ncbx_5=1\ncbx_6=0\ncbx_7=0\ncbx_8=0\n"
      "cbx_9=0\ncbx_10=0\ncbx_11=0\ncbx_12=1\n"
      "ddlb_9=5\nddlb_10=3\nddlb_23=单双\nddlb_24=2\nst_4=C计划\n");
  open_window(400);
  click("cb_18");

  planning::PlanRequest request;
  request.issues = grid("dw_1").column("ls_issue");
  request.draws = grid("dw_1").column("ls_a1");
  request.planner = "C计划";
  request.rows[4] = {true, "5", "3", "五位"};
  request.rows[11] = {true, "单双", "2", "亚军"};
  for (int k : {1, 2, 3, 4, 6, 7, 8, 9, 10, 11})
    request.rows[static_cast<std::size_t>(k - 1)].caption = cbx(k)->text().toStdString();
  const planning::PlanResult expected = planning::plan_request(request);
  ASSERT_FALSE(expected.error.has_value());
  ASSERT_FALSE(expected.rows.empty());

  rt::Grid& table = grid("dw_3");
  ASSERT_EQ(table.rowcount(), static_cast<long>(expected.rows.size()));
  for (long r = 1; r <= table.rowcount(); ++r) {
    const planning::PlanRow& row = expected.rows[static_cast<std::size_t>(r - 1)];
    EXPECT_EQ(table.getitem(r, "ls_issue"), row.ls_issue) << r;
    EXPECT_EQ(table.getitem(r, "ls_a1"), row.ls_a1) << r;
    EXPECT_EQ(table.getitem(r, "ls_a2"), row.ls_a2) << r;
    EXPECT_EQ(table.getitem(r, "ls_a3"), row.ls_a3) << r;
    EXPECT_EQ(table.getitem(r, "ls_a4"), row.ls_a4) << r;
  }
  EXPECT_EQ(table.getitem(table.rowcount(), "ls_a3"), std::string("未完成"));

  ASSERT_TRUE(expected.ranking.has_value());
  rt::Grid& ranking = grid("dw_4");
  ASSERT_EQ(ranking.rowcount(), static_cast<long>(expected.ranking->size()));
  for (long r = 1; r <= ranking.rowcount(); ++r) {
    const planning::RankEntry& entry = (*expected.ranking)[static_cast<std::size_t>(r - 1)];
    EXPECT_EQ(ranking.getitem(r, "a1"), entry.number);
    EXPECT_EQ(ranking.getitem(r, "a2"), std::to_string(entry.count));
  }
  // Planning reads the controls only.
  EXPECT_TRUE(writes.empty());
  EXPECT_TRUE(boxes.empty());
}

TEST_F(PlanTableTest, AFaultInThePlanIsReportedAndTheWindowGoesOn) {
  // A period no list offers, as only a hand-edited file holds, reaches before the history.
  write_ini(
      "[main]\ncbx_1=0\ncbx_2=0\ncbx_3=0\ncbx_4=0\ncbx_5=0\ncbx_6=0\ncbx_7=0\ncbx_8=0\n"
      "cbx_9=0\ncbx_10=0\ncbx_11=1\ncbx_12=0\nddlb_21=大小\nddlb_22=40\nst_4=A计划\n");
  open_window(320);
  click("cb_18");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("cb_18.clicked"), std::string::npos) << boxes[0];

  // The window goes on: a request that fits plans as usual.
  boxes.clear();
  ddlb(22)->setText("2");
  click("cb_18");
  EXPECT_TRUE(boxes.empty());
  EXPECT_GT(grid("dw_3").rowcount(), 0);
}
