/*
 * Tests of rt::Grid, a table with 1-based rows whose columns come from a DataViewDef. Rows arrive
 * either from retrieve, which runs the SQL given to setsqlselect on the RowSource bound by
 * settransobject, or from set_column. The grid is then ordered by the criterion from setsort or
 * from the definition's last field. The tests also cover row insertion and deletion, range errors,
 * scroll clamping, the numeric ordering of compare_numeric, and the grid's weak hold on its
 * source.
 */
#include "runtime/grid.h"

#include <gtest/gtest.h>

#include "runtime/error.h"

using rt::Text;

namespace {

// The last field, "ls_issue A", is the sort that retrieve applies to the fetched rows.
rt::DataViewDef draws_def() {
  return {"dw_test", {{"ls_issue", "期号", true}, {"ls_a1", "号码", false}}, "", "ls_issue A"};
}

// Records the SQL it is given; leaving result empty makes select_rows report a failed statement.
struct FakeSource : rt::RowSource {
  std::optional<rt::Rows> result;
  std::string last_sql;
  std::optional<rt::Rows> select_rows(const std::string& sql) override {
    last_sql = sql;
    return result;
  }
};

// A nullptr item becomes a null Text, so an expected column can tell a null cell from an empty
// string.
std::vector<Text> texts(std::initializer_list<const char*> items) {
  std::vector<Text> v;
  for (const char* s : items) v.push_back(s ? Text(s) : Text());
  return v;
}

}  // namespace

TEST(Grid, RetrieveSortsNumericallyAndKeepsNull) {
  rt::Grid g(draws_def());
  auto src = std::make_shared<FakeSource>();
  // The fourth row carries an extra cell, and retrieve still counts it.
  src->result = rt::Rows{{Text("1000"), Text("b")},
                         {Text("999"), std::nullopt},
                         {Text("1001"), Text("")},
                         {Text("0998"), Text("a"), Text("extra")}};
  // Without a bound source, retrieve returns -1 and runs nothing.
  EXPECT_EQ(g.retrieve(), -1);  // not bound
  g.settransobject(src);
  g.setsqlselect(" SELECT x ");
  EXPECT_EQ(g.retrieve(), 4);
  EXPECT_EQ(src->last_sql, " SELECT x ");
  // The order is numeric: 998 < 999 < 1000 < 1001. A text sort would put "1000" before "999".
  EXPECT_EQ(g.column("ls_issue"), texts({"0998", "999", "1000", "1001"}));
  // Column lookup ignores case, and nulls keep their place in the sorted order.
  EXPECT_EQ(g.column("LS_A1"), texts({"a", nullptr, "b", ""}));

  src->result.reset();  // a failed statement leaves no rows
  EXPECT_EQ(g.retrieve(), -1);
  // A failed retrieve clears the rows that an earlier retrieve loaded.
  EXPECT_EQ(g.rowcount(), 0);
}

TEST(Grid, RowOperations) {
  rt::Grid g(draws_def());
  // insertrow(0) appends and returns the new row's number; insertrow(n) inserts before row n.
  EXPECT_EQ(g.insertrow(0), 1);
  EXPECT_EQ(g.getitem(1, "ls_a1"), std::nullopt);  // a new row holds no values
  g.setitem(1, "ls_issue", Text("1"));
  EXPECT_EQ(g.insertrow(0), 2);
  g.setitem(2, "ls_issue", Text("2"));
  EXPECT_EQ(g.insertrow(1), 1);  // before row 1
  g.setitem(1, "ls_issue", Text("0"));
  EXPECT_EQ(g.column("ls_issue"), texts({"0", "1", "2"}));
  g.deleterow(1);
  EXPECT_EQ(g.column("ls_issue"), texts({"1", "2"}));
  g.scrolltorow(2);
  EXPECT_EQ(g.scrolled_row(), 2);
  g.reset();
  EXPECT_EQ(g.rowcount(), 0);
}

TEST(Grid, OutOfRangeIsARuntimeError) {
  rt::Grid g(draws_def());
  g.insertrow(0);
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* mentions;
  };
  // Each call must throw RuntimeError, and its message must name the bad row or column. With one
  // row, insertrow(3) is out of range.
  const Case cases[] = {
      {"getitem 0", [&] { g.getitem(0, "ls_issue"); }, "row 0"},
      {"getitem 2", [&] { g.getitem(2, "ls_issue"); }, "row 2"},
      {"setitem -1", [&] { g.setitem(-1, "ls_a1", Text("x")); }, "row -1"},
      {"deleterow 5", [&] { g.deleterow(5); }, "row 5"},
      {"insertrow 3", [&] { g.insertrow(3); }, "row 3"},
      {"unknown column", [&] { g.getitem(1, "ls_a9"); }, "ls_a9"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what << " did not fail";
    } catch (const rt::RuntimeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
    }
  }
  // None of the failing calls added or removed a row.
  EXPECT_EQ(g.rowcount(), 1);
}

TEST(Grid, ColumnAssignmentAndStableSort) {
  rt::Grid g({"dw_rank", {{"a1", "A1", false}, {"a2", "A2", true}}, "", ""});
  // On an empty grid, set_column creates one row per value.
  g.set_column("a1", texts({"01", "02", "03", "04", "05"}));  // creates the rows
  EXPECT_EQ(g.rowcount(), 5);
  g.set_column("a2", texts({"3", "12", "3", "9", "12"}));  // overwrites rows 1..n
  EXPECT_EQ(g.setsort("A2 D"), 1);
  g.sort();
  // By value, largest first; equal counts keep their order.
  EXPECT_EQ(g.column("a1"), texts({"02", "05", "04", "01", "03"}));
  EXPECT_EQ(g.column("a2"), texts({"12", "12", "9", "3", "3"}));
  // "#1" names the first column by position.
  EXPECT_EQ(g.setsort("#1 A"), 1);
  g.sort();
  EXPECT_EQ(g.column("a1"), texts({"01", "02", "03", "04", "05"}));

  // These are rejected: an unknown column, a missing or unknown direction, and positions 0 and 3
  // in a two-column grid.
  for (const char* bad : {"a3 D", "a2", "a2 X", "#0 A", "#3 D"})
    EXPECT_EQ(g.setsort(bad), -1) << bad;
  // Assigning more values than there are rows throws.
  EXPECT_THROW(g.set_column("a1", texts({"1", "2", "3", "4", "5", "6"})), rt::RuntimeError);
}

// Equal keys keep their order in a grid large enough that an unstable sort would mix them.
TEST(Grid, SortKeepsTheOrderOfEqualKeys) {
  rt::Grid g({"dw_rank", {{"a1", "A1", false}, {"a2", "A2", true}}, "", ""});
  constexpr long kRows = 240;
  std::vector<Text> order, counts;
  for (long i = 0; i < kRows; ++i) {
    order.push_back(std::to_string(i));
    // The keys repeat 0, 10, 20, so each key is held by 80 rows.
    counts.push_back(std::to_string(i % 3 * 10));  // "0", "10", "20", "0", ...
  }
  g.set_column("a1", order);
  g.set_column("a2", counts);
  // Multiplying by direction makes "in order" mean c >= 0 for both the descending and the
  // ascending sort.
  const std::pair<const char*, int> sorts[] = {{"A2 D", -1}, {"#2 A", 1}};
  for (const auto& [criterion, direction] : sorts) {
    ASSERT_EQ(g.setsort(criterion), 1);
    g.sort();
    for (long row = 2; row <= kRows; ++row) {
      // cell takes a 1-based row and a 0-based column index.
      const int c = rt::compare_numeric(g.cell(row, 1), g.cell(row - 1, 1)) * direction;
      ASSERT_GE(c, 0) << criterion << ", row " << row;
      // Equal counts: still in the order the rows were built in.
      if (c == 0) {
        ASSERT_LT(std::stol(*g.cell(row - 1, 0)), std::stol(*g.cell(row, 0)))
            << criterion << ", row " << row;
      }
    }
  }
}

TEST(Grid, ScrollToRowClampsToTheRows) {
  rt::Grid g(draws_def());
  // On an empty grid, scrolling still reports success but leaves the scrolled row at 0.
  EXPECT_EQ(g.scrolltorow(2), 1);  // an empty grid has nowhere to scroll
  EXPECT_EQ(g.scrolled_row(), 0);
  for (int i = 0; i < 3; ++i) g.insertrow(0);
  // A row below 1 clamps to 1, and a row past the last clamps to row 3.
  const std::pair<long, long> cases[] = {{-5, 1}, {0, 1}, {1, 1},   {2, 2},
                                         {3, 3},  {4, 3}, {1000, 3}};
  for (const auto& [asked, reached] : cases) {
    EXPECT_EQ(g.scrolltorow(asked), 1) << asked;
    EXPECT_EQ(g.scrolled_row(), reached) << asked;
  }
}

TEST(Grid, NumericOrder) {
  struct Case {
    Text a, b;
    int want;
  };
  // Digit strings beyond 64 bits still compare correctly, and leading zeros are ignored. Null,
  // text, "inf" and "nan" all sort below every number.
  const Case cases[] = {
      {Text("999"), Text("1000"), -1},
      {Text("041"), Text("41"), 0},
      {Text("123456789012345678901"), Text("123456789012345678902"), -1},
      {Text("-5"), Text("3"), -1},
      {Text("-5"), Text("-12"), 1},  // two negatives: the larger magnitude is the smaller number
      {Text("-007"), Text("-7"), 0},
      {Text("-0"), Text("0"), 0},
      {Text("-123456789012345678902"), Text("-123456789012345678901"), -1},
      {Text("-2.5"), Text("-3"), 1},
      {Text("-3"), Text("-2.5"), -1},
      {Text("2.5"), Text("3"), -1},
      {std::nullopt, Text("1"), -1},
      {Text("abc"), Text("1"), -1},
      {Text("inf"), Text("1"), -1},
      {Text("nan"), Text("-1"), -1},
      {std::nullopt, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rt::compare_numeric(c.a, c.b), c.want)
        << c.a.value_or("null") << " vs " << c.b.value_or("null");
    // Swapping the arguments must negate the result.
    EXPECT_EQ(rt::compare_numeric(c.b, c.a), -c.want);
  }
}

TEST(Grid, ASourceThatIsGoneLeavesTheGridUnboundUntilItIsBoundAgain) {
  auto first = std::make_shared<FakeSource>();
  first->result = rt::Rows{{Text("1"), Text("a")}};
  rt::Grid g(draws_def());
  g.settransobject(first);
  EXPECT_EQ(g.retrieve(), 1);

  // The grid does not keep its source alive: the owner's reset destroys it.
  const std::weak_ptr<FakeSource> watch = first;
  // The grid holds its source weakly. Once the source is destroyed, transobject gives null and
  // retrieve fails and clears the rows.
  first.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(g.transobject(), nullptr);
  EXPECT_EQ(g.retrieve(), -1);
  EXPECT_EQ(g.rowcount(), 0);

  auto second = std::make_shared<FakeSource>();
  second->result = rt::Rows{{Text("2"), Text("b")}, {Text("3"), Text("c")}};
  g.settransobject(second);
  EXPECT_EQ(g.transobject(), second);
  EXPECT_EQ(g.retrieve(), 2);
}
