#pragma once
// The control kinds of the main window that Qt does not have as they are: a dropdown list whose
// text may be any text, a plan checkbox that tells when the user gives it the focus, a framed
// rectangle, and a grid view over a runtime grid.
#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QTableView>
#include <functional>
#include <optional>

#include "main_ini.h"
#include "runtime/grid.h"

namespace mainwindow {

QString qs(const std::string& s);
std::string ss(const QString& s);

// A list the user picks from and cannot type into. Its text is its own: the program may set any
// text, also one that is none of the items, and reads back exactly that text.
class DropDownList final : public QComboBox {
 public:
  explicit DropDownList(QWidget* parent);

  QString text() const { return text_; }
  // Setting the text from the program raises no selection change.
  void setText(const QString& text);

  // Runs after the user picked an item, the same item again included; text() is already the
  // item's text.
  std::function<void()> on_selectionchanged;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

// A plan checkbox. on_getfocus runs when the user moves the focus onto it, by a click or the
// keyboard, before the click toggles it; the window being activated again does not count.
class PlanCheckBox final : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;
  std::function<void()> on_getfocus;

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  // The whole box toggles, not only the indicator and the caption's text: a click past the
  // caption would otherwise take the focus (unticking every row) and tick nothing.
  bool hitButton(const QPoint& pos) const override;

 private:
  // A click that gives the box the focus runs two handlers, the focus's at the press and the
  // click's at the release: one user action, held from the one to the other.
  std::optional<UserAction> click_;
};

// An outline in the shadow colour over the face colour; it takes no input.
class Rectangle final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Shows a runtime grid and follows its changes.
class GridModel final : public QAbstractTableModel, private rt::GridObserver {
 public:
  // Colours of a cell by role (background, foreground); row counts from 1.
  using Style = std::function<QVariant(long row, int column, const rt::Text& value, int role)>;

  GridModel(rt::Grid& grid, QObject* parent);
  ~GridModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  Style style;
  std::function<void(long row)> on_scrolled;

 private:
  void grid_resetting() override;
  void grid_reset() override;
  void grid_rows_inserting(long first, long count) override;
  void grid_rows_inserted(long first, long count) override;
  void grid_rows_removing(long first, long count) override;
  void grid_rows_removed(long first, long count) override;
  void grid_cell_changed(long row, int column) override;
  void grid_scrolled(long row) override;

  rt::Grid& grid_;
};

// Shows a grid that another owns, which outlives the view.
class GridView final : public QTableView {
 public:
  GridView(rt::Grid& grid, QWidget* parent);

  rt::Grid& grid() { return grid_; }
  GridModel& gridModel() { return model_; }

  // Runs with the row double-clicked, 0 when the double-click missed every row.
  std::function<void(long row)> on_doubleclicked;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  rt::Grid& grid_;
  GridModel model_;
};

}  // namespace mainwindow
