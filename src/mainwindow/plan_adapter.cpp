/*
 * Moves data between the window's controls and the planner: the history grid's columns, the
 * planner label and the twelve plan rows go into a request, and the result's rows and optional
 * ranking are written back into the two grids.
 */
#include "plan_adapter.h"

#include <QLabel>
#include <string>

#include "controls.h"

namespace mainwindow {

planning::PlanRequest request_from(const rt::Grid& history, const QLabel& st_4,
                                   const std::array<PlanCheckBox*, 13>& cbx,
                                   const std::array<DropDownList*, 25>& ddlb) {
  planning::PlanRequest request;
  request.issues = history.column("ls_issue");
  request.draws = history.column("ls_a1");
  request.planner = ss(st_4.text());
  // Row k uses checkbox k and lists 2k - 1 and 2k, stored at k - 1: k = 3 reads ddlb[5] and
  // ddlb[6] into rows[2].
  for (std::size_t k = 1; k <= 12; ++k)
    request.rows[k - 1] = {cbx[k]->isChecked(), ss(ddlb[2 * k - 1]->text()),
                           ss(ddlb[2 * k]->text()), ss(cbx[k]->text())};
  return request;
}

void write_result(const planning::PlanResult& result, rt::Grid& dw_3, rt::Grid& dw_4) {
  dw_3.reset();
  for (const planning::PlanRow& row : result.rows) {
    const long r = dw_3.insertrow(0);
    dw_3.setitem(r, "ls_issue", row.ls_issue);
    dw_3.setitem(r, "ls_a1", row.ls_a1);
    dw_3.setitem(r, "ls_a2", row.ls_a2);
    dw_3.setitem(r, "ls_a3", row.ls_a3);
    dw_3.setitem(r, "ls_a4", row.ls_a4);
  }
  // Without a ranking, dw_4 keeps its rows because the reset below is skipped.
  if (!result.ranking) return;
  dw_4.reset();
  for (const planning::RankEntry& entry : *result.ranking) {
    const long r = dw_4.insertrow(0);
    dw_4.setitem(r, "a1", entry.number);
    dw_4.setitem(r, "a2", std::to_string(entry.count));
  }
}

}  // namespace mainwindow
