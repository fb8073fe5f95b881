// The window right after it was created, before it opened: controls, places, tab order.
#include <QComboBox>
#include <QPlainTextEdit>
#include <QRegularExpression>

#include "window_fixture.h"

using mainwindow::GridView;

namespace {

QStringList items(QComboBox* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->itemText(i);
  return out;
}

// The window's controls from the back to the front: a control later in the list is drawn over
// the earlier ones.
QWidgetList controls_back_to_front(const QWidget& window) {
  // The anchored pattern counts a child as a control only when its whole name is one of these
  // prefixes, an underscore and digits, so a name such as "cb_1x" or an unnamed helper is left
  // out.
  const QRegularExpression control("^(cb|st|cbx|ddlb|dw|mle|r)_[0-9]+$");
  // Widget children come in stacking order, back first, so keeping the order of children() gives
  // back-to-front.
  QWidgetList out;
  for (QObject* child : window.children())
    if (child->isWidgetType() && control.match(child->objectName()).hasMatch())
      out << static_cast<QWidget*>(child);
  return out;
}

}  // namespace

// Everything here is read from the window as create_window leaves it, before it opens and before
// anything is restored.
TEST_F(WindowTest, DesignStateRightAfterCreation) {
  create_window();
  EXPECT_EQ(window->windowTitle(), QString::fromUtf8("CorvanePK10计划软件..."));
  EXPECT_EQ(window->frameGeometry().size(), QSize(1186, 721));  // title bar and frame included
  EXPECT_EQ(window->minimumSize(), window->maximumSize());      // no resizing
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(window->windowIcon().availableSizes().contains(QSize(128, 128)));

  // Every control once, and no other.
  QStringList names{"mle_1", "r_1", "r_2", "cb_18", "cb_19", "st_39"};
  // Each pair gives a prefix and its last number, expanded below from 1 up to that number.
  const std::pair<const char*, int> ranges[] = {
      {"cb_", 16}, {"cbx_", 12}, {"ddlb_", 24}, {"dw_", 4}, {"st_", 28}};
  for (const auto& [prefix, last] : ranges)
    for (int k = 1; k <= last; ++k) names << prefix + QString::number(k);
  for (int k = 33; k <= 36; ++k) names << "st_" + QString::number(k);
  // 6 named plus 16+12+24+4+28 from the ranges plus st_33 to st_36 gives 94; this assert catches a
  // slip in the list before the name comparison.
  ASSERT_EQ(names.size(), 94);
  QStringList controls;
  for (const QWidget* w : controls_back_to_front(*window)) controls << w->objectName();
  // Sorting both sides makes the comparison ignore stacking order, while a duplicate control still
  // shows as a repeated name; joining into one string prints both whole lists on failure.
  names.sort();
  controls.sort();
  EXPECT_EQ(controls.join(' ').toStdString(), names.join(' ').toStdString());

  for (int k = 1; k <= 12; ++k) EXPECT_FALSE(cbx(k)->isChecked()) << k;
  const QStringList plan_size{"3", "4", "5", "6", "7", "8", "9"};
  const QStringList period{"2", "3", "4", "5", "6", "7", "8"};
  const QStringList kind{QString::fromUtf8("大小"), QString::fromUtf8("单双")};
  // Every list starts filled with items but with no selection and no text, and cannot be typed
  // into.
  for (int k = 1; k <= 24; ++k) {
    auto* list = ddlb(k);
    EXPECT_EQ(list->text(), "") << k;
    EXPECT_EQ(list->currentIndex(), -1) << k;
    EXPECT_FALSE(list->isEditable()) << k;
    // ddlb_21 and ddlb_23 take the two-item list; other odd numbers such as ddlb_9 take 3 to 9;
    // even ones such as ddlb_24 take 2 to 8.
    const QStringList& expected = k == 21 || k == 23 ? kind : k % 2 == 1 ? plan_size : period;
    EXPECT_EQ(items(list), expected) << k;
  }
  EXPECT_EQ(text_of("st_4"), QString::fromUtf8("A计划"));
  EXPECT_EQ(text_of("st_26"), "none");
  EXPECT_EQ(text_of("st_28"), "");
  EXPECT_EQ(find<QPlainTextEdit>("mle_1")->toPlainText(), "");
  for (const char* dw : {"dw_1", "dw_2", "dw_3", "dw_4"}) EXPECT_EQ(grid(dw).rowcount(), 0) << dw;
  for (const char* hidden : {"cb_1", "cb_16", "cb_19", "dw_4"})
    EXPECT_FALSE(find<QWidget>(hidden)->isVisible()) << hidden;
  EXPECT_TRUE(find<QPushButton>("cb_18")->isVisible());
  EXPECT_TRUE(find<QPushButton>("cb_18")->isEnabled());
  EXPECT_EQ(find<QPushButton>("cb_18")->text(), QString::fromUtf8("计划出号"));
}

TEST_F(WindowTest, ClosingDestroysTheControlsInTheOrderTheyWereCreated) {
  // Sees each control as the window takes it in, in the order the window makes them.
  struct Recorder : QObject {
    std::vector<QObject*> created;
    // Installed on the application, the filter sees every object's events; it keeps only
    // ChildAdded sent to the window, and returning false lets each event go on unchanged.
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() != QEvent::ChildAdded || !dynamic_cast<w_Velmora_main*>(watched))
        return false;
      // Only widgets are controls; the window also owns helpers such as a style.
      if (QObject* child = static_cast<QChildEvent*>(event)->child(); child->isWidgetType())
        created.push_back(child);
      return false;
    }
  } recorder;
  // The filter is in place only while the window is built, so later children are not recorded.
  qApp->installEventFilter(&recorder);
  create_window();
  qApp->removeEventFilter(&recorder);

  QStringList created;
  for (QObject* control : recorder.created) created << control->objectName();
  ASSERT_EQ(created.size(), 94);
  // Every lambda holds a copy of this pointer, so all of them append to one list; the name is
  // taken at connect time, so the handler needs nothing from the object being torn down.
  auto destroyed = std::make_shared<QStringList>();
  for (QObject* control : recorder.created)
    QObject::connect(control, &QObject::destroyed,
                     [destroyed, name = control->objectName()] { *destroyed << name; });
  window->close();
  // Deleting the window deletes its children; the test expects them to go in the same order as
  // created.
  window.reset();
  EXPECT_EQ(destroyed->join(' ').toStdString(), created.join(' ').toStdString());
}

TEST_F(WindowTest, PlacesFontsAndColours) {
  create_window();
  // Layout units: 7/32 pixel across, 1/4 down.
  EXPECT_EQ(find<QWidget>("cb_5")->geometry(), QRect(256, 32, 73, 25));
  EXPECT_EQ(find<QWidget>("dw_3")->geometry(), QRect(260, 237, 614, 453));
  EXPECT_EQ(find<QWidget>("cbx_7")->pos(), QPoint(29, 157));

  // The banner: 18 pt bold Tahoma, red on black.
  auto* banner = find<QLabel>("st_28");
  EXPECT_EQ(banner->font().family(), "Tahoma");
  EXPECT_EQ(banner->font().pointSize(), 18);
  EXPECT_TRUE(banner->font().bold());
  EXPECT_EQ(banner->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  EXPECT_EQ(banner->palette().color(QPalette::Window), QColor(0, 0, 0));
  EXPECT_TRUE(banner->autoFillBackground());
  EXPECT_EQ(cbx(3)->font().pointSize(), 12);
  EXPECT_EQ(cbx(3)->palette().color(QPalette::WindowText), QColor(0, 0, 255));

  // The refresh buffer sits at the bottom edge, below every other visible control: a strip shows.
  const QRect buffer = find<QWidget>("dw_2")->geometry();
  // The top is inside the window and the bottom beyond it, so the control straddles the lower
  // edge.
  EXPECT_LT(buffer.top(), window->height());
  EXPECT_GT(buffer.bottom(), window->height());
  EXPECT_GE(buffer.top(), find<QWidget>("dw_1")->geometry().bottom());

  // The hint stands in front of the plan table it lies in.
  auto* hint = find<QWidget>("st_39");
  // childAt returns the topmost child at a point, so getting the hint back shows it is drawn over
  // dw_3.
  EXPECT_EQ(window->childAt(hint->geometry().center()), hint);
  // The two frames stand behind every other control, so the labels across their edges show.
  const QWidgetList stack = controls_back_to_front(*window);
  ASSERT_EQ(stack.size(), 94);
  // The two back-most controls are taken and sorted, so the test does not depend on which frame is
  // behind the other.
  QStringList back{stack[0]->objectName(), stack[1]->objectName()};
  back.sort();
  EXPECT_EQ(back.join(' ').toStdString(), "r_1 r_2");
}

TEST_F(WindowTest, GridColours) {
  create_window();
  rt::Grid& plan = grid("dw_3");
  for (const char* mark : {"中", "错", "未完成"}) {
    // insertrow(0) appends, so model rows 0, 1, 2 hold the three marks in this order.
    const long row = plan.insertrow(0);
    plan.setitem(row, "ls_a3", std::string(mark));
  }
  const QAbstractItemModel* model = find<GridView>("dw_3")->model();
  auto colour = [&](int row, int column, int role) {
    return model->index(row, column).data(role).value<QColor>();
  };
  EXPECT_EQ(colour(0, 3, Qt::ForegroundRole), QColor(255, 0, 0));
  EXPECT_EQ(colour(1, 3, Qt::ForegroundRole), QColor(128, 128, 128));
  EXPECT_EQ(colour(2, 3, Qt::ForegroundRole), QColor(128, 128, 128));
  // Columns 1 and 3 alternate white and light grey by row, while column 2 has no background role
  // at all.
  for (int column : {1, 3}) {
    EXPECT_EQ(colour(0, column, Qt::BackgroundRole), QColor(255, 255, 255));
    EXPECT_EQ(colour(1, column, Qt::BackgroundRole), QColor(240, 240, 240));
  }
  EXPECT_FALSE(model->index(1, 2).data(Qt::BackgroundRole).isValid());

  rt::Grid& draws = grid("dw_1");
  draws.insertrow(0);
  draws.insertrow(0);
  const QAbstractItemModel* history = find<GridView>("dw_1")->model();
  // In the draw history the first row has no background role, and only the second gets the grey
  // band.
  EXPECT_FALSE(history->index(0, 1).data(Qt::BackgroundRole).isValid());
  EXPECT_EQ(history->index(1, 1).data(Qt::BackgroundRole).value<QColor>(), QColor(240, 240, 240));
}

TEST_F(WindowTest, TabOrderFollowsTabValuesAndSkipsCheckboxesLabelsAndHiddenControls) {
  create_window();
  ASSERT_EQ(QApplication::focusWidget(), find<QWidget>("cb_5"));
  // The list ends with cb_5 again, so the order is checked to wrap round: 44 names mean 43 Tab
  // presses over 43 distinct stops.
  const QStringList expected =
      QString(
          "cb_5 cb_4 cb_3 cb_2 mle_1 cb_18 dw_1 dw_3 dw_2 cb_11 cb_10 cb_9 cb_8 cb_7 cb_6 cb_15 "
          "cb_14 "
          "cb_13 cb_12 ddlb_20 ddlb_18 ddlb_23 ddlb_22 ddlb_16 ddlb_24 ddlb_14 ddlb_12 ddlb_21 "
          "ddlb_10 ddlb_8 ddlb_6 ddlb_4 ddlb_2 ddlb_1 ddlb_3 ddlb_19 ddlb_17 ddlb_15 ddlb_13 "
          "ddlb_11 "
          "ddlb_9 ddlb_7 ddlb_5 cb_5")
          .split(' ');
  QStringList visited{QApplication::focusWidget()->objectName()};
  // Entry 0 is the starting focus, so each loop pass presses Tab once and records one name.
  for (int i = 1; i < expected.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited << QApplication::focusWidget()->objectName();
  }
  EXPECT_EQ(visited, expected);
  // ClickFocus lets a checkbox take focus from the mouse only, which is why Tab passes over all
  // twelve.
  for (int k = 1; k <= 12; ++k) EXPECT_EQ(cbx(k)->focusPolicy(), Qt::ClickFocus);
}
