#pragma once
// The plan button's data moves: the window's controls into a plan request, and the request's
// result into the plan table and the ranking grid.
#include <array>

#include "planning/plan_request.h"
#include "runtime/grid.h"

class QLabel;

namespace mainwindow {

class DropDownList;
class PlanCheckBox;

// What the window shows at the click: the history's columns, the planner text st_4 and the
// twelve plan rows, checkbox k with the lists numbered 2k - 1 and 2k (element 0 unused).
planning::PlanRequest request_from(const rt::Grid& history, const QLabel& st_4,
                                   const std::array<PlanCheckBox*, 13>& cbx,
                                   const std::array<DropDownList*, 25>& ddlb);

// The plan table dw_3 gets the result's rows in place of its own; the ranking grid dw_4 gets the
// ranking when the result has one and keeps its rows otherwise.
void write_result(const planning::PlanResult& result, rt::Grid& dw_3, rt::Grid& dw_4);

}  // namespace mainwindow
