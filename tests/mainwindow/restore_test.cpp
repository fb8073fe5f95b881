// Opening the window: draws loaded, choices restored from main.ini, nothing written.
#include <QScrollBar>

#include "window_fixture.h"

TEST_F(WindowTest, FirstStartTicksEveryRowShowsOneEverywhereAndCreatesNoFile) {
  open_window(100);
  EXPECT_EQ(grid("dw_1").rowcount(), 101);  // 100 draws and the next-issue row
  const QScrollBar* scroll = find<mainwindow::GridView>("dw_1")->verticalScrollBar();
  EXPECT_GT(scroll->maximum(), 0);
  EXPECT_EQ(scroll->value(), scroll->maximum());  // the newest draws in view
  EXPECT_NE(text_of("st_28"), "");
  for (int k = 1; k <= 12; ++k) EXPECT_TRUE(cbx(k)->isChecked()) << k;
  for (int k = 1; k <= 24; ++k) {
    EXPECT_EQ(ddlb(k)->text(), "1") << k;  // none of the items, shown and read back as it is
    EXPECT_EQ(ddlb(k)->currentIndex(), -1) << k;
  }
  EXPECT_EQ(text_of("st_4"), "1");
  EXPECT_EQ(grid("dw_3").rowcount(), 0);
  EXPECT_EQ(QApplication::focusWidget(), find<QWidget>("cb_5"));

  window->close();
  window.reset();
  EXPECT_FALSE(fs::exists(ini()));
}

TEST_F(WindowTest, RestoreComparesExactlyAndTellsEmptyFromMissing) {
  const std::string stored =
      "[main]\n"
      "cbx_1=0\ncbx_2=\ncbx_3=1\ncbx_4=yes\ncbx_5=01\ncbx_6=true\ncbx_7=1\n"
      "ddlb_1=\nddlb_2=7\nddlb_9=12\nddlb_21=单双\nddlb_24=\n"
      "st_4=C计划\n";
  write_ini(stored);
  open_window();
  EXPECT_TRUE(writes.empty());

  // Missing keys read as "1": rows 8 to 12 come up ticked along with 3 and 7.
  for (int k = 1; k <= 12; ++k) EXPECT_EQ(cbx(k)->isChecked(), k == 3 || k >= 7) << "cbx_" << k;

  const std::map<int, QString> lists{
      {1, ""}, {2, "7"}, {9, "12"}, {21, QString::fromUtf8("单双")}, {24, ""}};
  for (int k = 1; k <= 24; ++k) {
    const auto it = lists.find(k);
    EXPECT_EQ(ddlb(k)->text(), it == lists.end() ? QString("1") : it->second) << "ddlb_" << k;
  }
  EXPECT_EQ(ddlb(2)->currentText(), "7");  // a stored item is also the selected item
  EXPECT_EQ(text_of("st_4"), QString::fromUtf8("C计划"));

  window->close();
  window.reset();
  EXPECT_EQ(read_ini(), stored);  // byte for byte
}

TEST_F(WindowTest, StoredEmptyPlannerEmptiesThePlannerText) {
  write_ini("[main]\nst_4=\n");
  open_window();
  EXPECT_EQ(text_of("st_4"), "");
}

TEST_F(WindowTest, StoredPlannerIsShownAsItStandsEvenWhenItLooksLikeMarkup) {
  for (const char* stored : {"<b>C计划</b>", "<i>x</i>", "a<br>b"}) {
    SCOPED_TRACE(stored);
    write_ini(std::string("[main]\nst_4=") + stored + "\n");
    open_window();
    auto* planner = find<QLabel>("st_4");
    EXPECT_EQ(planner->text(), QString::fromUtf8(stored));
    // Laid out as the whole text, tags included, not as formatted text.
    EXPECT_GE(planner->sizeHint().width(),
              planner->fontMetrics().horizontalAdvance(QString::fromUtf8(stored)) - 2);
    close_all();
  }
}

TEST_F(WindowTest, AnEmptyDatabaseStillRestoresTheChoices) {
  write_ini("[main]\ncbx_4=1\ncbx_1=0\n");
  open_window(0);
  EXPECT_EQ(grid("dw_1").rowcount(), 0);
  EXPECT_EQ(text_of("st_28"), "");
  EXPECT_TRUE(cbx(4)->isChecked());
  EXPECT_FALSE(cbx(1)->isChecked());
}
