/*
 * Implements the window's own controls on top of Qt. DropDownList keeps its text apart from the
 * combo box's current item and paints that text itself. PlanCheckBox runs on_getfocus only when
 * the user gives it the focus, and holds one UserAction from a mouse press that gives the focus
 * until the release or the loss of focus. GridModel turns the runtime grid's rows, counted from 1,
 * into Qt's rows, counted from 0, and wraps each grid change in Qt's matching begin and end calls.
 * GridView owns such a model and scrolls when the grid asks.
 */
#include "controls.h"

#include <QFocusEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace mainwindow {

QString qs(const std::string& s) { return QString::fromStdString(s); }
std::string ss(const QString& s) { return s.toStdString(); }

DropDownList::DropDownList(QWidget* parent) : QComboBox(parent) {
  setEditable(false);
  // Connected first, so the text is the picked item's before any other slot runs.
  connect(this, &QComboBox::activated, this, [this](int index) {
    text_ = itemText(index);
    update();
    if (on_selectionchanged) on_selectionchanged();
  });
}

void DropDownList::setText(const QString& text) {
  text_ = text;
  // A text that is none of the items finds -1, so no item is current while text_ still holds the
  // text; setCurrentIndex does not emit activated, so no handler runs.
  setCurrentIndex(findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
  update();
}

void DropDownList::paintEvent(QPaintEvent*) {
  // As QComboBox paints itself, with our text in place of the current item's.
  QStylePainter painter(this);
  painter.setPen(palette().color(QPalette::Text));
  QStyleOptionComboBox option;
  initStyleOption(&option);
  // The icon is cleared too, so a current item's icon never shows beside a text that may not be
  // that item's.
  option.currentText = text_;
  option.currentIcon = QIcon();
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void PlanCheckBox::focusInEvent(QFocusEvent* event) {
  QCheckBox::focusInEvent(event);
  switch (event->reason()) {
    case Qt::MouseFocusReason:
      // The action starts at the press, so on_getfocus below and the click's handler at the
      // release share it.
      click_.emplace();
      [[fallthrough]];
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
      if (on_getfocus) on_getfocus();
      break;
    default:  // the window activated again, a popup closed, a program's setFocus
      break;
  }
}

void PlanCheckBox::mouseReleaseEvent(QMouseEvent* event) {
  QCheckBox::mouseReleaseEvent(event);
  // Reset only after the base class has handled the release, which emits the click, so the
  // toggle's handler still runs inside the action.
  click_.reset();
}

// A press whose release never reaches the box (a message box took over) ends its action here.
void PlanCheckBox::focusOutEvent(QFocusEvent* event) {
  QCheckBox::focusOutEvent(event);
  click_.reset();
}

bool PlanCheckBox::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void Rectangle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Button));
  painter.setPen(QPen(palette().color(QPalette::Shadow), 1));
  // Shrunk by one pixel so the right and bottom edges of the outline fall inside the widget: a 100
  // by 20 box draws from 0 to 99 and from 0 to 19.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

GridModel::GridModel(rt::Grid& grid, QObject* parent) : QAbstractTableModel(parent), grid_(grid) {
  // The destructor clears the observer again, so the grid never calls a destroyed model; the grid
  // must outlive the model.
  grid_.set_observer(this);
}

GridModel::~GridModel() { grid_.set_observer(nullptr); }

int GridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(grid_.rowcount());
}

int GridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(grid_.definition().columns.size());
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
  // Qt row 0 is grid row 1; an invalid index gives row -1 here, which the check below turns away.
  const long row = index.row() + 1;
  if (!index.isValid() || row > grid_.rowcount()) return {};
  const rt::Text& value = grid_.cell(row, index.column());
  // A null cell shows as an empty cell.
  if (role == Qt::DisplayRole) return value ? qs(*value) : QVariant();
  return style ? style(row, index.column(), value, role) : QVariant();
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // at() throws for a section past the grid's columns.
  return qs(grid_.definition().columns.at(static_cast<std::size_t>(section)).header);
}

void GridModel::grid_resetting() { beginResetModel(); }

void GridModel::grid_reset() { endResetModel(); }

void GridModel::grid_rows_inserting(long first, long count) {
  // Grid rows first to first + count - 1 become Qt rows first - 1 to first + count - 2: first 3
  // and count 2 give Qt rows 2 and 3.
  beginInsertRows({}, static_cast<int>(first - 1), static_cast<int>(first + count - 2));
}

void GridModel::grid_rows_inserted(long, long) { endInsertRows(); }

void GridModel::grid_rows_removing(long first, long count) {
  beginRemoveRows({}, static_cast<int>(first - 1), static_cast<int>(first + count - 2));
}

void GridModel::grid_rows_removed(long, long) { endRemoveRows(); }

void GridModel::grid_cell_changed(long row, int column) {
  const QModelIndex cell = index(static_cast<int>(row - 1), column);
  emit dataChanged(cell, cell);
}

void GridModel::grid_scrolled(long row) {
  if (on_scrolled) on_scrolled(row);
}

GridView::GridView(rt::Grid& grid, QWidget* parent)
    : QTableView(parent), grid_(grid), model_(grid_, nullptr) {
  setModel(&model_);
  setEditTriggers(NoEditTriggers);
  setSelectionMode(NoSelection);
  setTabKeyNavigation(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWordWrap(false);
  verticalHeader()->hide();
  // Lets rows be made as low as one pixel.
  verticalHeader()->setMinimumSectionSize(1);
  horizontalHeader()->setStretchLastSection(true);
  horizontalHeader()->setHighlightSections(false);
  model_.on_scrolled = [this](long row) {
    // Rows just added are laid out lazily; without this the scroll bar would not reach them yet.
    executeDelayedItemsLayout();
    updateGeometries();
    scrollTo(model_.index(static_cast<int>(row - 1), 0), EnsureVisible);
  };
}

void GridView::mouseDoubleClickEvent(QMouseEvent* event) {
  QTableView::mouseDoubleClickEvent(event);
  const QModelIndex at = indexAt(event->position().toPoint());
  // Qt's 0-based row goes out counted from 1, so 0 stays free for a miss.
  if (on_doubleclicked) on_doubleclicked(at.isValid() ? at.row() + 1 : 0);
}

}  // namespace mainwindow
