#pragma once
// The plan computation behind the plan button: turns the draw history and the user's choices,
// given as plain values, into the rows of the plan table.
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace planning {

using Text = std::optional<std::string>;

// One plan row of the window as it reads on screen.
struct PlanRowInput {
  bool checked = false;
  std::string list1;    // place rows: plan size (胆); pick rows: kind (大小 / 单双)
  std::string list2;    // period (期)
  std::string caption;  // the checkbox's caption, e.g. "五位"
};

struct PlanRequest {
  std::vector<Text> issues;  // the history's ls_issue column, oldest first, next-issue row last
  std::vector<Text> draws;   // the history's ls_a1 column, element for element
  std::string planner;       // the planner text, e.g. "C计划"
  std::array<PlanRowInput, 12> rows;  // rows 1..10: places 冠军..十位; 11, 12: 冠军 / 亚军 picks
};

// One row of the plan table, columns in the table's order.
struct PlanRow {
  Text ls_issue;  // cycle span
  Text ls_a1;     // place name
  Text ls_a2;     // plan text
  Text ls_a3;     // mark: 中, 错 or 未完成
  Text ls_a4;     // copy of the plan text
};

struct RankEntry {
  std::string number;  // "01".."10"
  long count = 0;
};

struct PlanResult {
  std::vector<PlanRow> rows;  // in the order appended
  // The ranking of the last plan computed (what the hidden ranking grid holds), if any ran.
  std::optional<std::vector<RankEntry>> ranking;
  // Set when a run-time error stopped the request; rows appended before it stay.
  std::optional<std::string> error;
};

// The whole request once the history gate has let it through. The gate is the caller's: only
// a history of more than 300 rows (next-issue row included) may be passed; with fewer the
// caller changes nothing at all and does not call this. Pure: no I/O, no state kept.
//
// The caller then replaces the plan table by `rows`, and, when `ranking` holds a value, the
// ranking grid by it (otherwise leaves that grid as it is). Unless `error` is set, the last
// row already reads 未完成; when no section appended a row, `rows` is empty.
//
// `error` is set when the request stopped at a run-time error, which the caller reports as
// such: a field in a look-back window that is not a number 01 to 10 or a draw text without a
// value there (the message names the issue and the text found), a period or look-back depth
// that would read before the first row of the history (only a hand-edited main.ini gives
// one), or columns of different lengths. `rows` then holds the rows appended before the
// fault, without the 未完成 mark, and `ranking` the last ranking made before it.
PlanResult plan_request(const PlanRequest& request);

}  // namespace planning
