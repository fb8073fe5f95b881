#include "app/draw_feed.h"

#include <algorithm>
#include <vector>

#include "app/connection.h"
#include "runtime/error.h"
#include "runtime/text.h"

namespace app {

namespace {

// The latest-result banner for one draw. A part that holds no value leaves the whole text
// without one, which the banner shows as empty.
std::string banner(const rt::Text& issue, const rt::Text& draw) {
  if (!issue || !draw) return {};
  return "最新开奖结果>>>>>第" + *issue + " 期        开奖号为>>>>>" + *draw;
}

// The issue number after the given one. Digits are counted up exactly at any length (leading
// zeros dropped, so 041 is followed by 42); any other text goes through a double, as a number
// read from text does elsewhere.
rt::Text next_issue(const rt::Text& issue) {
  if (!issue) return std::nullopt;
  const std::string digits = *rt::str_trim(issue);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return rt::value_to_string(rt::str_to_double(issue).value() + 1);
  std::string n = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
  std::size_t i = n.size();
  while (i > 0 && n[i - 1] == '9') n[--i] = '0';
  if (i == 0)
    n.insert(n.begin(), '1');
  else
    ++n[i - 1];
  return n;
}

// compare_numeric orders every number above every text that is none, "" among them.
bool is_number(const rt::Text& t) { return rt::compare_numeric(t, std::string()) > 0; }

// Whether the buffer's draws (their issue numbers, oldest first) reach back to the history's
// newest draw, so that appending the newer ones leaves no draw out between. A history without a
// draw, or a buffer whose every draw is newer, may have missed draws in between; an issue that
// is no number tells nothing of where the buffer starts.
bool extends(const rt::Grid& dw_1, const std::vector<rt::Text>& buffer) {
  if (dw_1.rowcount() < 2) return false;  // no draw before the next-issue row
  const rt::Text newest = dw_1.getitem(dw_1.rowcount() - 1, "ls_issue");
  return std::any_of(buffer.begin(), buffer.end(), [&](const rt::Text& issue) {
    return is_number(issue) && rt::compare_numeric(issue, newest) <= 0;
  });
}

// The whole history anew, as the initial load makes it. It is loaded beside the history and takes
// the history's place only when it found draws, so a failed query leaves the history as it was.
void reload(rt::Grid& dw_1, const SetText& set_banner) {
  rt::Grid loaded(dw_1.definition());
  loaded.settransobject(dw_1.transobject());
  initial_draw_load(loaded, set_banner);
  if (loaded.rowcount() < 1) return;
  dw_1.reset();
  for (const rt::ColumnDef& c : dw_1.definition().columns)
    dw_1.set_column(c.name, loaded.column(c.name));
  dw_1.scrolltorow(dw_1.rowcount());
}

}  // namespace

rt::DataViewDef dw_data() {
  return {"dw_data",
          {{"ls_issue", "期号", true}, {"ls_a1", "号码", false}},
          " SELECT dbo.tab_bjpk10.ls_issue, dbo.tab_bjpk10.ls_a1 FROM dbo.tab_bjpk10 ",
          "ls_issue A"};
}

void initial_draw_load(rt::Grid& dw_1, const SetText& set_banner) {
  const std::vector<std::string> ls_newsql{
      " SELECT TOP 500  *  From tab_bjpk10 order by tab_bjpk10.ls_issue desc "};
  dw_1.setsqlselect(ls_newsql[0]);
  dw_1.retrieve();
  const long ll_row = dw_1.rowcount();
  if (ll_row < 1) return;

  const std::vector<rt::Text> ls_issue = dw_1.column("ls_issue");
  const std::vector<rt::Text> ls_hm = dw_1.column("ls_a1");
  const auto newest = static_cast<std::size_t>(ll_row - 1);
  set_banner(banner(ls_issue[newest], ls_hm[newest]));

  const long next = dw_1.insertrow(0);
  dw_1.setitem(next, "ls_issue", next_issue(ls_issue[newest]));
  dw_1.scrolltorow(dw_1.rowcount());
}

void draw_refresh(rt::Grid& dw_1, rt::Grid& dw_2, const SetText& set_banner) {
  const std::vector<std::string> ls_newsql{
      " SELECT TOP 5  *  From tab_bjpk10 order by tab_bjpk10.ls_issue desc "};
  dw_2.setsqlselect(ls_newsql[0]);
  dw_2.retrieve();
  const long n = dw_2.rowcount();
  if (n <= 0) return;
  const std::vector<rt::Text> ls_issue = dw_2.column("ls_issue");
  const long next = dw_2.insertrow(0);
  dw_2.setitem(next, "ls_issue", next_issue(ls_issue[static_cast<std::size_t>(n - 1)]));
  dw_2.scrolltorow(dw_2.rowcount());

  if (!extends(dw_1, ls_issue)) {
    reload(dw_1, set_banner);
    return;
  }

  dw_1.deleterow(dw_1.rowcount());
  const std::vector<rt::Text> ls_aissue = dw_1.column("ls_issue");
  const std::vector<rt::Text> ls_bissue = dw_2.column("ls_issue");
  const std::vector<rt::Text> ls_hm = dw_2.column("ls_a1");

  const rt::Text& newest = ls_aissue.back();
  for (std::size_t i = 0; i < ls_bissue.size(); ++i) {
    if (!is_number(ls_bissue[i]) || rt::compare_numeric(ls_bissue[i], newest) <= 0) continue;
    if (i + 1 < ls_bissue.size()) dw_1.deleterow(1);
    const long row = dw_1.insertrow(0);
    dw_1.setitem(row, "ls_issue", ls_bissue[i]);
    dw_1.setitem(row, "ls_a1", ls_hm[i]);
  }

  // The buffer's newest draw stands just before its next-issue row (the fifth of five).
  const std::size_t latest = ls_bissue.size() - 2;
  set_banner(banner(ls_bissue[latest], ls_hm[latest]));
  dw_1.scrolltorow(dw_1.rowcount());
}

DrawFeed::DrawFeed() : dw_1_(dw_data()), dw_2_(dw_data()) {}

void DrawFeed::set_banner(const std::string& text) {
  banner_ = text;
  if (on_banner) on_banner(banner_);
}

void DrawFeed::bind() {
  dw_1_.settransobject(tr_sql);
  dw_2_.settransobject(tr_sql);
}

void DrawFeed::initial_load() {
  initial_draw_load(dw_1_, [this](const std::string& text) { set_banner(text); });
}

void DrawFeed::refresh() {
  draw_refresh(dw_1_, dw_2_, [this](const std::string& text) { set_banner(text); });
}

void DrawFeed::at_refresh_instant(const std::function<void()>& cb_16_clicked) {
  if (!tr_sql) throw rt::RuntimeError("tr_sql holds no connection object");
  if (tr_sql->sqlcode.value_or(0) != 0) {
    gf_co_nn_ect();
    // The grids observe the connection they were bound to, which is closed now.
    bind();
    if (tr_sql->sqlcode == 0) cb_16_clicked();  // no value counts as a failure here
  } else {
    cb_16_clicked();
  }
}

}  // namespace app
