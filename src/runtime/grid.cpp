/*
 * Holds a grid's rows as optional text cells, filled by retrieve or set_column and then addressed
 * by row numbers counted from 1 and by column names matched without regard to ASCII case. The
 * observer is told before and after every change to the rows: resetting and reset around wholesale
 * changes, inserting/inserted and removing/removed around single rows, and one call per changed
 * cell or scroll. A criterion parsed by setsort is kept in sort_ and applied after each retrieve
 * and on sort(). Row numbers out of range and unknown column names throw RuntimeError.
 */
#include "grid.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>

#include "error.h"

namespace rt {

namespace {

// Sizes must match first, so a name is never equal to a longer name that starts with it; only
// ASCII letters fold, byte by byte.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A whole number as sign and significant digits, for exact comparison at any length.
struct Whole {
  bool negative;
  std::string_view digits;
};

// Trims blanks and tabs, takes one optional sign, then requires digits only and drops leading
// zeros: " -007 " gives {negative, "7"}, and "-0" gives a positive "0", so it equals "0".
std::optional<Whole> as_whole(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  if (s == "0") negative = false;
  return Whole{negative, s};
}

// Without leading zeros, more digits means a larger magnitude, so length decides first and equal
// lengths compare digit by digit: "99" is below "100".
int compare_magnitude(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::optional<double> as_double(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  // Plain decimal notation only; from_chars alone would also take "inf" and "nan".
  if (s.empty() || s.find_first_not_of("0123456789+-.eE") != std::string_view::npos)
    return std::nullopt;
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return d;
}

}  // namespace

// Null sorts below any text, and any text that is not a number sorts below every number; two such
// texts compare equal. Two whole numbers compare exactly at any length. Otherwise both sides
// compare as doubles: "10" against "9.5" gives 1.
int compare_numeric(const Text& a, const Text& b) {
  if (!a || !b) return a ? 1 : (b ? -1 : 0);
  const auto wa = as_whole(*a), wb = as_whole(*b);
  if (wa && wb) {
    if (wa->negative != wb->negative) return wa->negative ? -1 : 1;
    const int c = compare_magnitude(wa->digits, wb->digits);
    return wa->negative ? -c : c;
  }
  const auto da = wa ? std::nullopt : as_double(*a);
  const auto db = wb ? std::nullopt : as_double(*b);
  const bool na = wa || da, nb = wb || db;
  if (!na || !nb) return na ? 1 : (nb ? -1 : 0);
  // A side that parsed as whole has no da, so strtod reads it here.
  const double x = da ? *da : std::strtod(a->c_str(), nullptr);
  const double y = db ? *db : std::strtod(b->c_str(), nullptr);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// A stored sort that setsort rejects fails construction instead of leaving the grid unsorted.
Grid::Grid(DataViewDef def) : def_(std::move(def)), select_(def_.select) {
  if (!def_.sort.empty() && setsort(def_.sort) != 1)
    throw RuntimeError("grid " + def_.name + ": bad stored sort \"" + def_.sort + "\"");
}

int Grid::settransobject(std::weak_ptr<RowSource> source) {
  source_ = std::move(source);
  return 1;
}

int Grid::setsqlselect(const std::string& sql) {
  select_ = sql;
  return 1;
}

// With no live source or a failed select, the rows are still cleared and -1 is returned.
long Grid::retrieve() {
  std::optional<Rows> result;
  // Held for this call only: a grid never keeps a replaced connection open.
  if (const std::shared_ptr<RowSource> source = source_.lock())
    result = source->select_rows(select_);
  if (observer_) observer_->grid_resetting();
  rows_.clear();
  if (result) {
    const std::size_t width = def_.columns.size();
    rows_.reserve(result->size());
    for (Row& r : *result) {
      // Extra columns from the source are cut off.
      r.resize(width);  // columns by position; missing ones hold no value
      rows_.push_back(std::move(r));
    }
    if (!sort_.empty()) sort_rows();
  }
  if (observer_) observer_->grid_reset();
  return result ? rowcount() : -1;
}

void Grid::check_row(long row, const char* what) const {
  if (row < 1 || row > rowcount()) {
    std::ostringstream msg;
    msg << "grid " << def_.name << ": " << what << " of row " << row
        << ", which is outside rows 1.." << rowcount();
    throw RuntimeError(msg.str());
  }
}

// 0 appends; otherwise the new empty row goes before an existing row, whose number is returned, so
// a row can only be appended by passing 0.
long Grid::insertrow(long before) {
  if (before == 0)
    before = rowcount() + 1;
  else
    check_row(before, "insertrow");
  if (observer_) observer_->grid_rows_inserting(before, 1);
  rows_.insert(rows_.begin() + (before - 1), Row(def_.columns.size()));
  if (observer_) observer_->grid_rows_inserted(before, 1);
  return before;
}

int Grid::deleterow(long row) {
  check_row(row, "deleterow");
  if (observer_) observer_->grid_rows_removing(row, 1);
  rows_.erase(rows_.begin() + (row - 1));
  if (observer_) observer_->grid_rows_removed(row, 1);
  return 1;
}

int Grid::reset() {
  if (observer_) observer_->grid_resetting();
  rows_.clear();
  scrolled_ = 0;
  if (observer_) observer_->grid_reset();
  return 1;
}

int Grid::column_index(const std::string& name) const {
  for (std::size_t i = 0; i < def_.columns.size(); ++i)
    if (same_name(def_.columns[i].name, name)) return static_cast<int>(i);
  throw RuntimeError("grid " + def_.name + " has no column \"" + name + "\"");
}

// The column is looked up before the row is checked, so an unknown column is reported even for a
// bad row.
int Grid::setitem(long row, const std::string& column, const Text& value) {
  const int c = column_index(column);
  check_row(row, "setitem");
  rows_[row - 1][c] = value;
  if (observer_) observer_->grid_cell_changed(row, c);
  return 1;
}

Text Grid::getitem(long row, const std::string& column) const {
  const int c = column_index(column);
  check_row(row, "getitem");
  return rows_[row - 1][c];
}

const Text& Grid::cell(long row, int column) const {
  check_row(row, "read");
  // The column index is not checked by check_row; at() throws std::out_of_range for one past the
  // columns.
  return rows_[row - 1].at(static_cast<std::size_t>(column));
}

// An empty grid ignores the call; other targets are clamped into the rows, so 500 in a grid of 300
// rows scrolls to 300.
int Grid::scrolltorow(long row) {
  if (rowcount() == 0) return 1;
  scrolled_ = std::clamp(row, 1L, rowcount());
  if (observer_) observer_->grid_scrolled(scrolled_);
  return 1;
}

std::vector<Text> Grid::column(const std::string& name) const {
  const int c = column_index(name);
  std::vector<Text> out;
  out.reserve(rows_.size());
  for (const Row& r : rows_) out.push_back(r[c]);
  return out;
}

// An empty grid gets one new row per value. A filled grid may take fewer values than rows, leaving
// the later rows' cells as they were, but never more.
void Grid::set_column(const std::string& name, const std::vector<Text>& values) {
  const int c = column_index(name);
  if (!rows_.empty() && values.size() > rows_.size()) {
    throw RuntimeError("grid " + def_.name + ": " + std::to_string(values.size()) +
                       " values for a column of " + std::to_string(rows_.size()) + " rows");
  }
  if (observer_) observer_->grid_resetting();
  if (rows_.empty()) rows_.assign(values.size(), Row(def_.columns.size()));
  for (std::size_t i = 0; i < values.size(); ++i) rows_[i][c] = values[i];
  if (observer_) observer_->grid_reset();
}

// Reads pairs of column and order, "A" or "D" in either case, an optional comma after the order:
// "ls_issue D, #2 A" sorts on that column descending, then the second column ascending. "#n"
// counts columns from 1; among equal names the last column wins. Any bad pair returns -1 and
// leaves the current sort; an empty criterion clears it.
int Grid::setsort(const std::string& criterion) {
  std::vector<SortKey> keys;
  std::istringstream in(criterion);
  std::string column, order;
  while (in >> column) {
    if (!(in >> order)) return -1;
    if (!order.empty() && order.back() == ',') order.pop_back();
    int index = -1;
    if (column.front() == '#') {
      int n = 0;
      auto [end, ec] = std::from_chars(column.data() + 1, column.data() + column.size(), n);
      if (ec != std::errc() || end != column.data() + column.size() || n < 1 ||
          n > static_cast<int>(def_.columns.size()))
        return -1;
      index = n - 1;
    } else {
      for (std::size_t i = 0; i < def_.columns.size(); ++i)
        if (same_name(def_.columns[i].name, column)) index = static_cast<int>(i);
    }
    if (index < 0 || (!same_name(order, "A") && !same_name(order, "D"))) return -1;
    keys.push_back({index, same_name(order, "D")});
  }
  sort_ = std::move(keys);
  return 1;
}

int Grid::sort() {
  if (observer_) observer_->grid_resetting();
  sort_rows();
  if (observer_) observer_->grid_reset();
  return 1;
}

void Grid::sort_rows() {
  // The sort is stable, so rows equal on every key keep their retrieved order.
  std::stable_sort(rows_.begin(), rows_.end(), [this](const Row& a, const Row& b) {
    for (const SortKey& k : sort_) {
      const Text& x = a[k.column];
      const Text& y = b[k.column];
      // A null text cell sorts as the empty text; no grid sorts a text column that holds one.
      const auto text = [](const Text& t) { return t ? std::string_view(*t) : std::string_view(); };
      const int c =
          def_.columns[k.column].numeric ? compare_numeric(x, y) : text(x).compare(text(y));
      if (c != 0) return k.descending ? c > 0 : c < 0;
    }
    return false;
  });
}

}  // namespace rt
