// The twelve plan rows as a single choice, driven by real mouse clicks and keys.
#include "window_fixture.h"

namespace {

// The twelve writes, cbx_1=0 to cbx_12=0 in order, that a box produces when it takes the focus.
std::vector<std::string> all_zero() {
  std::vector<std::string> keys;
  for (int k = 1; k <= 12; ++k) keys.push_back("cbx_" + std::to_string(k) + "=0");
  return keys;
}

// Takes the left side by value and appends, so expected write lists can be built as sums.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST_F(WindowTest, FirstClickLeavesThatRowAloneTicked) {
  open_window();  // no main.ini: all twelve ticked
  click(cbx(5));
  // Thirteen writes: every row unticked first, then only the clicked row ticked.
  EXPECT_EQ(writes, all_zero() + std::vector<std::string>{"cbx_5=1"});
  for (int k = 1; k <= 12; ++k) EXPECT_EQ(cbx(k)->isChecked(), k == 5) << k;
  // Dereferenced directly, because the writes above must have created main.ini.
  const std::string file = *read_ini();
  EXPECT_NE(file.find("cbx_5=1"), std::string::npos);
  EXPECT_NE(file.find("cbx_12=0"), std::string::npos);
  // Ticking a row writes no list keys.
  EXPECT_EQ(file.find("ddlb_"), std::string::npos);
}

TEST_F(WindowTest, SecondClickOnTheFocusedBoxUnticksItAndEmptiesItsListKeys) {
  // Each row mapped to its two list numbers; row 5, for example, owns ddlb_9 and ddlb_10.
  const std::map<int, std::pair<int, int>> rows{
      {5, {9, 10}}, {7, {13, 14}}, {11, {21, 22}}, {12, {23, 24}}};
  for (const auto& [k, lists] : rows) {
    SCOPED_TRACE(k);
    // Only the first list gets a stored value, yet the untick below writes both list keys empty.
    write_ini("[main]\nddlb_" + std::to_string(lists.first) + "=5\n");
    open_window();
    click(cbx(k));  // takes the focus: all unticked, then ticked
    // Drops the thirteen writes of the first click, so only the untick's three are compared.
    writes.clear();
    click(cbx(k));  // holds the focus: unticked
    EXPECT_EQ(writes, (std::vector<std::string>{"cbx_" + std::to_string(k) + "=0",
                                                "ddlb_" + std::to_string(lists.first) + "=",
                                                "ddlb_" + std::to_string(lists.second) + "="}));
    EXPECT_FALSE(cbx(k)->isChecked());
    // The list's shown text keeps "5"; only the key in main.ini is written empty.
    EXPECT_EQ(ddlb(lists.first)->text(), "5");  // only the stored value is emptied
    // Each row gets a fresh window, which reads the main.ini written for it.
    close_all();
  }
}

TEST_F(WindowTest, ClickOnAnotherRowMovesTheChoiceAndSpaceActsLikeAClick) {
  write_ini("[main]\ncbx_3=1\ncbx_7=1\n");
  open_window();
  click(cbx(3));
  click(cbx(9));
  // Twenty-six writes: each click on a new box unticks all twelve rows, then ticks only that box.
  EXPECT_EQ(writes, all_zero() + std::vector<std::string>{"cbx_3=1"} + all_zero() +
                        std::vector<std::string>{"cbx_9=1"});
  for (int k = 1; k <= 12; ++k) EXPECT_EQ(cbx(k)->isChecked(), k == 9) << k;

  writes.clear();
  // Space on the focused box acts like a second click: row 9 unticks and its lists 17 and 18 are
  // emptied.
  QTest::keyClick(cbx(9), Qt::Key_Space);
  EXPECT_FALSE(cbx(9)->isChecked());
  EXPECT_EQ(writes, (std::vector<std::string>{"cbx_9=0", "ddlb_17=", "ddlb_18="}));
  writes.clear();
  // The focus is already held, so ticking again writes only cbx_9=1 and no round of unticks.
  QTest::keyClick(cbx(9), Qt::Key_Space);
  EXPECT_TRUE(cbx(9)->isChecked());
  EXPECT_EQ(writes, std::vector<std::string>{"cbx_9=1"});
}

TEST_F(WindowTest, AClickAnywhereOnTheBoxTicksIt) {
  open_window();
  // Past the end of the caption and in the corners, not only on the indicator.
  struct Case {
    int k;
    const char* where;
    QPoint (*at)(const QCheckBox*);
  };
  // Each point is worked out from the box's own size; on a 100 by 20 box, for example, "right end"
  // is (98, 10).
  const Case cases[]{
      {1, "indicator", [](const QCheckBox* b) { return QPoint(8, b->height() / 2); }},
      {6, "right end", [](const QCheckBox* b) { return QPoint(b->width() - 2, b->height() / 2); }},
      {10, "bottom left", [](const QCheckBox* b) { return QPoint(1, b->height() - 2); }},
      {12, "top right", [](const QCheckBox* b) { return QPoint(b->width() - 2, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    QCheckBox* box = cbx(c.k);
    const QPoint at = c.at(box);
    writes.clear();
    QTest::mouseClick(box, Qt::LeftButton, {}, at);  // takes the focus, then ticks
    EXPECT_EQ(writes, all_zero() + std::vector<std::string>{"cbx_" + std::to_string(c.k) + "=1"});
    for (int k = 1; k <= 12; ++k) EXPECT_EQ(cbx(k)->isChecked(), k == c.k) << k;
    writes.clear();
    QTest::mouseClick(box, Qt::LeftButton, {}, at);  // holds the focus: unticks
    EXPECT_FALSE(box->isChecked());
    // The untick writes cbx_k=0 and empties the row's two list keys.
    EXPECT_EQ(writes.size(), 3u);
  }
}

TEST_F(WindowTest, FocusWithoutAClickUnticksAllRows) {
  open_window();
  // Pressed on the box, released away from it: the box takes the focus and does not toggle.
  QCheckBox* box = cbx(2);
  QTest::mousePress(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
  // The release lands outside the box, so Qt does not toggle it.
  QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(-50, -50));
  // Only the twelve unticks from taking the focus; no row is ticked.
  EXPECT_EQ(writes, all_zero());
  for (int k = 1; k <= 12; ++k) EXPECT_FALSE(cbx(k)->isChecked()) << k;
}

TEST_F(WindowTest, ActivatingTheWindowAgainDoesNotCountAsTheBoxTakingTheFocus) {
  open_window();
  click(cbx(4));
  ASSERT_EQ(QApplication::focusWidget(), cbx(4));
  writes.clear();

  QWidget other;
  other.show();
  // Another window takes activation and then hands it back, so cbx_4 regains the focus without a
  // click, and that must write nothing.
  QApplication::setActiveWindow(&other);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  QApplication::setActiveWindow(window.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  ASSERT_EQ(QApplication::focusWidget(), cbx(4));

  EXPECT_TRUE(writes.empty());
  EXPECT_TRUE(cbx(4)->isChecked());
}
