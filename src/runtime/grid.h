#pragma once
// A grid: rows of nullable text cells over a data view definition (columns, stored SELECT,
// stored sort). Rows count from 1; a row outside the grid is a RuntimeError.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "text.h"

namespace rt {

using Row = std::vector<Text>;
using Rows = std::vector<Row>;

// What a grid retrieves through: a connection that runs a SELECT and hands back the result's
// columns by position. nullopt means the statement failed (the connection keeps the reason).
class RowSource {
 public:
  virtual ~RowSource() = default;
  virtual std::optional<Rows> select_rows(const std::string& sql) = 0;
};

struct ColumnDef {
  std::string name;      // e.g. "ls_issue"; matched without regard to case
  std::string header;    // shown above the column
  bool numeric = false;  // sorts by value rather than as text
};

struct DataViewDef {
  std::string name;
  std::vector<ColumnDef> columns;
  std::string select;  // stored SELECT
  std::string sort;    // stored sort criterion, e.g. "ls_issue A"; applied after every retrieve
};

// Told of every change, so a view can follow the grid. A reset, an insertion or a removal is
// told twice: once before the rows change (a view may still read the old rows then) and once after.
class GridObserver {
 public:
  virtual ~GridObserver() = default;
  virtual void grid_resetting() = 0;  // all rows may change
  virtual void grid_reset() = 0;
  virtual void grid_rows_inserting(long first, long count) = 0;  // 1-based
  virtual void grid_rows_inserted(long first, long count) = 0;
  virtual void grid_rows_removing(long first, long count) = 0;
  virtual void grid_rows_removed(long first, long count) = 0;
  virtual void grid_cell_changed(long row, int column) = 0;  // column 0-based
  virtual void grid_scrolled(long row) = 0;
};

class Grid {
 public:
  explicit Grid(DataViewDef def);
  Grid(const Grid&) = delete;
  Grid& operator=(const Grid&) = delete;

  const DataViewDef& definition() const { return def_; }
  void set_observer(GridObserver* o) { observer_ = o; }

  // The grid observes its source and never keeps it alive: once the source is destroyed (a
  // connection replaced or closed), the grid is unbound until it is bound again.
  int settransobject(std::weak_ptr<RowSource> source);  // 1
  // The bound source; null when the grid is unbound or its source is gone.
  std::shared_ptr<RowSource> transobject() const { return source_.lock(); }
  int setsqlselect(const std::string& sql);  // 1
  const std::string& sqlselect() const { return select_; }
  // Replaces all rows by the SELECT's result and applies the stored sort. Returns the row
  // count, or -1 (and no rows) when the grid is unbound, its source is gone, or the statement
  // failed.
  long retrieve();

  long rowcount() const { return static_cast<long>(rows_.size()); }
  // insertrow(0) appends an empty row; insertrow(n) inserts before row n. Returns the row number.
  long insertrow(long before);
  int deleterow(long row);                                              // 1
  int reset();                                                          // 1
  int setitem(long row, const std::string& column, const Text& value);  // 1
  Text getitem(long row, const std::string& column) const;
  int scrolltorow(long row);  // 1
  long scrolled_row() const { return scrolled_; }

  // A whole column: element i-1 is row i.
  std::vector<Text> column(const std::string& name) const;
  // Assigns rows 1..n of the column from values; an empty grid gets n new rows first.
  void set_column(const std::string& name, const std::vector<Text>& values);

  int setsort(const std::string& criterion);  // e.g. "A2 D", "ls_issue A", "#1 A"; 1, or -1 if bad
  int sort();                                 // stable; 1

  int column_index(const std::string& name) const;  // 0-based; throws RuntimeError if unknown
  const Text& cell(long row, int column) const;     // row 1-based, column 0-based

 private:
  void check_row(long row, const char* what) const;
  void sort_rows();
  struct SortKey {
    int column;
    bool descending;
  };

  DataViewDef def_;
  std::string select_;
  std::vector<SortKey> sort_;
  Rows rows_;
  std::weak_ptr<RowSource> source_;
  GridObserver* observer_ = nullptr;
  long scrolled_ = 0;
};

// Orders two texts as numbers: exact for whole numbers of any length, by value otherwise.
// Null first, then texts that are no number, then numbers. <0, 0, >0.
int compare_numeric(const Text& a, const Text& b);

}  // namespace rt
