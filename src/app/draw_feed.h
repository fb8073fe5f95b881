#pragma once
// The draw feed: the initial load of the draw history and the scheduled refresh that merges
// new draws into it.
#include <functional>
#include <string>

#include "runtime/grid.h"

namespace app {

// Columns ls_issue ("期号") and ls_a1 ("号码"); stored sort ascending by issue number.
rt::DataViewDef dw_data();

using SetText = std::function<void(const std::string&)>;

// The initial draw load (the hidden button cb_1): newest 500 draws into dw_1, the next-issue
// row, the banner through set_banner.
void initial_draw_load(rt::Grid& dw_1, const SetText& set_banner);

// The draw refresh (the hidden button cb_16): newest 5 draws into dw_2 and the merge into dw_1.
// When the buffer does not reach back to dw_1's newest draw (or dw_1 holds none), appending
// could leave draws out, so dw_1 is loaded whole again as the initial load does.
void draw_refresh(rt::Grid& dw_1, rt::Grid& dw_2, const SetText& set_banner);

}  // namespace app
