#pragma once
// The draw feed: the initial load of the draw history, the scheduled refresh that merges new
// draws into it, and DrawFeed, which owns them.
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

// The draw feed's one owner: the history dw_1, the refresh buffer dw_2 and the latest-result
// banner, kept current through the connection in tr_sql. The window shows them and holds no
// state of the feed.
class DrawFeed {
 public:
  DrawFeed();

  rt::Grid& dw_1() { return dw_1_; }
  rt::Grid& dw_2() { return dw_2_; }
  // The banner's text (st_28); "" until the first load that finds a draw.
  const std::string& banner() const { return banner_; }
  // Told the text each time the banner is set.
  SetText on_banner;

  // Binds dw_1, then dw_2, to the connection that tr_sql holds now. A grid left on a connection
  // that has since been replaced retrieves nothing (-1) until it is bound again.
  void bind();
  void initial_load();  // cb_1
  void refresh();       // cb_16
  // At a refresh instant: a connection whose last operation failed is opened anew first
  // (gf_co_nn_ect, which ends the program when it cannot) and dw_1 and dw_2 are bound to it, and
  // the refresh trigger cb_16_clicked runs only when the new one is sound; a sound connection
  // refreshes at once.
  void at_refresh_instant(const std::function<void()>& cb_16_clicked);

 private:
  void set_banner(const std::string& text);

  rt::Grid dw_1_;
  rt::Grid dw_2_;
  std::string banner_;
};

}  // namespace app
