// The Qt model over a runtime grid, checked by Qt's own model tester while the grid changes in
// every way it can: a tester failure aborts the test.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "mainwindow/controls.h"

using rt::Text;

namespace {

struct Source : rt::RowSource {
  rt::Rows rows;
  std::optional<rt::Rows> select_rows(const std::string&) override { return rows; }
};

// One column as the model shows it, the rows joined by spaces; a null cell shows as "-".
std::string shown(const QAbstractItemModel& model, int column) {
  QStringList out;
  for (int row = 0; row < model.rowCount(); ++row) {
    const QVariant value = model.index(row, column).data();
    out << (value.isValid() ? value.toString() : "-");
  }
  return out.join(' ').toStdString();
}

}  // namespace

TEST(GridModel, KeepsQtModelContractWhileTheGridChanges) {
  rt::Grid grid({"dw_test", {{"ls_issue", "期号", true}, {"ls_a1", "号码"}}, "", "ls_issue A"});
  const auto source = std::make_shared<Source>();
  source->rows = {{Text("3"), Text("c")}, {Text("1"), Text("a")}, {Text("2"), std::nullopt}};
  grid.settransobject(source);
  mainwindow::GridModel model(grid, nullptr);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

  EXPECT_EQ(model.columnCount(), 2);
  EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "号码");

  grid.retrieve();
  EXPECT_EQ(shown(model, 0), "1 2 3");
  EXPECT_EQ(shown(model, 1), "a - c");

  const long appended = grid.insertrow(0);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  grid.setitem(appended, "ls_issue", Text("4"));
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(changed[0][0].toModelIndex(), model.index(3, 0));
  grid.setitem(grid.insertrow(1), "ls_issue", Text("0"));
  grid.setitem(grid.insertrow(3), "ls_issue", Text("1.5"));
  EXPECT_EQ(shown(model, 0), "0 1 1.5 2 3 4");

  grid.deleterow(1);  // the oldest, as the draw refresh does
  grid.deleterow(3);  // one in the middle
  grid.deleterow(grid.rowcount());
  EXPECT_EQ(shown(model, 0), "1 1.5 3");

  grid.setsort("ls_issue D");
  grid.sort();
  EXPECT_EQ(shown(model, 0), "3 1.5 1");
  grid.set_column("ls_a1", {Text("x"), Text("y")});
  EXPECT_EQ(shown(model, 1), "x y a");

  grid.reset();
  EXPECT_EQ(model.rowCount(), 0);
  grid.set_column("ls_a1", {Text("p"), Text("q")});  // an empty grid gets its rows here
  EXPECT_EQ(shown(model, 1), "p q");
}
