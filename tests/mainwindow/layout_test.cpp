// What the layout leaves to the program: where the framed window goes, and room enough for every
// draw text and every list item to show whole.
#include <QComboBox>
#include <QFile>
#include <QFontInfo>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <cstdlib>

#include "mainwindow/window_layout.h"
#include "window_fixture.h"

using mainwindow::GridView;

TEST(WindowPlacement, TheFrameHasTheOuterSizeAndStandsCentred) {
  struct Case {
    QMargins frame;
    QRect available;
    QSize client;
    QPoint frame_top_left;
  };
  const QSize outer(1186, 721);
  const Case cases[] = {
      {{}, {0, 0, 1280, 800}, {1186, 721}, {47, 39}},                 // no window manager
      {{1, 20, 1, 1}, {0, 0, 1280, 800}, {1184, 700}, {47, 39}},      // title bar and border
      {{4, 28, 4, 4}, {0, 30, 1920, 1050}, {1178, 689}, {367, 194}},  // below a panel
      {{2, 2, 2, 2}, {0, 0, 1186, 721}, {1182, 717}, {0, 0}},         // a screen just as large
  };
  for (const Case& c : cases) {
    const mainwindow::Placement at = mainwindow::place_window(outer, c.frame, c.available);
    EXPECT_EQ(at.client, c.client) << c.frame.top();
    EXPECT_EQ(at.frame_top_left, c.frame_top_left) << c.frame.top();
    // The frame's rectangle lies centred in the available area.
    const QRect framed(at.frame_top_left, outer);
    EXPECT_LE(
        std::abs((framed.left() - c.available.left()) - (c.available.right() - framed.right())), 1);
    EXPECT_LE(
        std::abs((framed.top() - c.available.top()) - (c.available.bottom() - framed.bottom())), 1);
  }
}

TEST_F(WindowTest, TheDrawHistoryShowsEveryIssueAndDrawTextWhole) {
  create_window();
  auto* view = find<GridView>("dw_1");
  rt::Grid& history = grid("dw_1");
  std::vector<velmora::tds::Draw> draws = make_draws(40, 999990);      // issues of 8 and 9 digits
  draws.push_back({"999999999999", "10,10,10,10,10,10,10,10,10,10"});  // 12 digits, widest draw
  draws.push_back({"1000000000", std::nullopt});                       // the next-issue row
  for (const velmora::tds::Draw& d : draws) {
    const long row = history.insertrow(0);
    history.setitem(row, "ls_issue", d.issue);
    history.setitem(row, "ls_a1", d.text);
  }
  history.scrolltorow(history.rowcount());
  QCoreApplication::processEvents();

  EXPECT_EQ(view->width(), mainwindow::ux(1152));  // the grid keeps its width
  const QFontMetrics metrics(view->font());
  // An item view's cell shows its text between a margin on either side.
  const int margins =
      2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
  for (int column : {0, 1}) {
    const int x = view->columnViewportPosition(column), width = view->columnWidth(column);
    EXPECT_GE(x, 0) << column;
    EXPECT_LE(x + width, view->viewport()->width()) << column;  // not cut by the scroll bar
    for (const velmora::tds::Draw& d : draws) {
      const QString text = QString::fromStdString(column == 0 ? d.issue : d.text.value_or(""));
      EXPECT_EQ(metrics.elidedText(text, Qt::ElideRight, width - margins), text);
    }
  }
}

TEST_F(WindowTest, TheKindListsShowTheirItemsWhole) {
  create_window();
  for (const char* name : {"ddlb_21", "ddlb_23"}) {
    auto* list = find<mainwindow::DropDownList>(name);
    EXPECT_EQ(list->width(), mainwindow::ux(183)) << name;  // the width of the layout
    EXPECT_EQ(list->font().family(), "Tahoma");
    EXPECT_EQ(list->font().pointSize(), 8);
    QStyleOptionComboBox option;
    option.initFrom(list);
    option.editable = false;
    option.subControls = QStyle::SC_All;
    const QRect text = list->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                     QStyle::SC_ComboBoxEditField, list);
    const QRect arrow =
        list->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, list);
    EXPECT_LT(text.right(), arrow.left()) << name;
    EXPECT_TRUE(list->rect().contains(text) && list->rect().contains(arrow)) << name;
    for (const char* item : {"大小", "单双"}) {
      const QString whole = QString::fromUtf8(item);
      // The label stands one pixel inside the text's area on either side.
      EXPECT_EQ(list->fontMetrics().elidedText(whole, Qt::ElideRight, text.width() - 2), whole)
          << name;
    }
  }
}

TEST_F(WindowTest, TahomaIsTheFaceWhereOneWithItsMetricsIsInstalled) {
  if (!QFile::exists("/usr/share/wine/fonts/tahoma.ttf")) GTEST_SKIP() << "fonts-wine missing";
  create_window();
  for (const char* name : {"dw_1", "st_28", "cb_18", "ddlb_21"})
    EXPECT_EQ(QFontInfo(find<QWidget>(name)->font()).family(), "Tahoma") << name;
}
