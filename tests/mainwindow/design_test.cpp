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

}  // namespace

TEST_F(WindowTest, DesignStateRightAfterCreation) {
  create_window();
  EXPECT_EQ(window->windowTitle(), QString::fromUtf8("CorvanePK10计划软件..."));
  EXPECT_EQ(window->frameGeometry().size(), QSize(1186, 721));  // title bar and frame included
  EXPECT_EQ(window->minimumSize(), window->maximumSize());  // no resizing
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(window->windowIcon().availableSizes().contains(QSize(128, 128)));

  const QRegularExpression control("^(cb|st|cbx|ddlb|dw|mle|r)_[0-9]+$");
  int controls = 0;
  for (const QWidget* w : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (control.match(w->objectName()).hasMatch()) ++controls;
  EXPECT_EQ(controls, 94);

  for (int k = 1; k <= 12; ++k) EXPECT_FALSE(cbx(k)->isChecked()) << k;
  const QStringList plan_size{"3", "4", "5", "6", "7", "8", "9"};
  const QStringList period{"2", "3", "4", "5", "6", "7", "8"};
  const QStringList kind{QString::fromUtf8("大小"), QString::fromUtf8("单双")};
  for (int k = 1; k <= 24; ++k) {
    auto* list = ddlb(k);
    EXPECT_EQ(list->text(), "") << k;
    EXPECT_EQ(list->currentIndex(), -1) << k;
    EXPECT_FALSE(list->isEditable()) << k;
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
  create_window();
  const QStringList created = QString(
      "st_39 mle_1 cb_19 st_36 st_34 st_35 ddlb_24 ddlb_23 ddlb_22 ddlb_21 cb_18 dw_4 cbx_12 "
      "st_33 cbx_11 dw_3 st_28 st_27 st_26 cb_16 dw_2 ddlb_20 st_25 ddlb_19 st_24 cbx_10 ddlb_18 "
      "st_23 ddlb_17 st_22 cbx_9 ddlb_16 st_21 ddlb_15 st_20 cbx_8 ddlb_14 st_19 ddlb_13 st_18 "
      "cbx_7 ddlb_12 st_17 ddlb_11 st_16 cbx_6 ddlb_10 st_15 ddlb_9 st_14 cbx_5 ddlb_8 st_13 "
      "ddlb_7 st_12 cbx_4 ddlb_6 st_11 ddlb_5 st_10 cbx_3 ddlb_4 st_9 ddlb_3 st_8 cbx_2 ddlb_2 "
      "st_7 ddlb_1 st_6 st_5 cbx_1 st_4 st_3 cb_15 cb_14 cb_13 cb_12 cb_11 cb_10 cb_9 cb_8 cb_7 "
      "cb_6 cb_5 cb_4 cb_3 cb_2 st_2 st_1 cb_1 dw_1 r_1 r_2").split(' ');
  ASSERT_EQ(created.size(), 94);
  auto destroyed = std::make_shared<QStringList>();
  for (const QString& name : created)
    QObject::connect(find<QWidget>(name.toUtf8().constData()), &QObject::destroyed,
                     [destroyed, name] { *destroyed << name; });
  window->close();
  window.reset();
  EXPECT_EQ(destroyed->join(' '), created.join(' '));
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
  EXPECT_LT(buffer.top(), window->height());
  EXPECT_GT(buffer.bottom(), window->height());
  EXPECT_GE(buffer.top(), find<QWidget>("dw_1")->geometry().bottom());

  // The hint stands in front of the plan table it lies in.
  auto* hint = find<QWidget>("st_39");
  EXPECT_EQ(window->childAt(hint->geometry().center()), hint);
}

TEST_F(WindowTest, GridColours) {
  create_window();
  rt::Grid& plan = grid("dw_3");
  for (const char* mark : {"中", "错", "未完成"}) {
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
  for (int column : {1, 3}) {
    EXPECT_EQ(colour(0, column, Qt::BackgroundRole), QColor(255, 255, 255));
    EXPECT_EQ(colour(1, column, Qt::BackgroundRole), QColor(240, 240, 240));
  }
  EXPECT_FALSE(model->index(1, 2).data(Qt::BackgroundRole).isValid());

  rt::Grid& draws = grid("dw_1");
  draws.insertrow(0);
  draws.insertrow(0);
  const QAbstractItemModel* history = find<GridView>("dw_1")->model();
  EXPECT_FALSE(history->index(0, 1).data(Qt::BackgroundRole).isValid());
  EXPECT_EQ(history->index(1, 1).data(Qt::BackgroundRole).value<QColor>(), QColor(240, 240, 240));
}

TEST_F(WindowTest, TabOrderFollowsTabValuesAndSkipsCheckboxesLabelsAndHiddenControls) {
  create_window();
  ASSERT_EQ(QApplication::focusWidget(), find<QWidget>("cb_5"));
  const QStringList expected = QString(
      "cb_5 cb_4 cb_3 cb_2 mle_1 cb_18 dw_1 dw_3 dw_2 cb_11 cb_10 cb_9 cb_8 cb_7 cb_6 cb_15 cb_14 "
      "cb_13 cb_12 ddlb_20 ddlb_18 ddlb_23 ddlb_22 ddlb_16 ddlb_24 ddlb_14 ddlb_12 ddlb_21 "
      "ddlb_10 ddlb_8 ddlb_6 ddlb_4 ddlb_2 ddlb_1 ddlb_3 ddlb_19 ddlb_17 ddlb_15 ddlb_13 ddlb_11 "
      "ddlb_9 ddlb_7 ddlb_5 cb_5").split(' ');
  QStringList visited{QApplication::focusWidget()->objectName()};
  for (int i = 1; i < expected.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited << QApplication::focusWidget()->objectName();
  }
  EXPECT_EQ(visited, expected);
  for (int k = 1; k <= 12; ++k) EXPECT_EQ(cbx(k)->focusPolicy(), Qt::ClickFocus);
}
