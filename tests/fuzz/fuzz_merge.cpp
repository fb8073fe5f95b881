// Arbitrary refresh buffers against a loaded history: the history stays in ascending order, and
// keeps its row count whenever the buffer's next-issue row joins it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/draw_feed.h"
#include "fuzz_input.h"
#include "runtime/grid.h"

namespace {

struct Source : rt::RowSource {
  rt::Rows rows;
  std::optional<rt::Rows> select_rows(const std::string&) override { return rows; }
};

rt::Text issue_text(FuzzInput& in, long newest) {
  const std::uint8_t kind = in.byte();
  switch (kind % 6) {
    case 0: return std::nullopt;
    case 1: return std::string(in.byte() % 4, static_cast<char>('0' + in.byte() % 10));
    case 2: return "0" + std::to_string(newest + in.byte() % 4);
    case 3: return std::string(1, static_cast<char>(in.byte()));
    default: return std::to_string(newest - 3 + in.byte() % 8);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in{data, size};
  Source load, feed;
  const long history = 3 + in.byte() % 20;
  for (long i = 0; i < history; ++i)
    load.rows.push_back({std::to_string(1000 + i), std::string("01,02,03,04,05,06,07,08,09,10")});
  rt::Grid dw_1(app::dw_data()), dw_2(app::dw_data());
  dw_1.settransobject(&load);
  dw_2.settransobject(&feed);
  std::string banner;
  const auto set_banner = [&](const std::string& b) { banner = b; };
  app::initial_draw_load(dw_1, set_banner);
  long newest = 1000 + history - 1;

  while (!in.empty()) {
    feed.rows.clear();
    const int count = in.byte() % 7;
    for (int r = 0; r < count; ++r) {
      rt::Text draw;
      if (in.byte() & 1) draw = std::string(in.byte() % 30, static_cast<char>(in.byte()));
      feed.rows.push_back({issue_text(in, newest), draw});
    }
    const long before = dw_1.rowcount();
    const rt::Text h = before > 1 ? dw_1.getitem(before - 1, "ls_issue") : rt::Text();
    app::draw_refresh(dw_1, dw_2, set_banner);

    const auto issues = dw_1.column("ls_issue");
    for (std::size_t i = 0; i < issues.size(); ++i) {
      if (rt::compare_numeric(issues[i], std::string()) <= 0) std::abort();  // only numbers join
      if (i > 0 && rt::compare_numeric(issues[i - 1], issues[i]) > 0) std::abort();
    }
    const long buffered = dw_2.rowcount();
    if (before > 1 && buffered > 0 &&
        rt::compare_numeric(dw_2.getitem(buffered, "ls_issue"), h) > 0 && dw_1.rowcount() != before)
      std::abort();
    if (before > 1 && dw_1.rowcount() > before) std::abort();  // only an empty history grows
    if (dw_1.rowcount() > 1) newest = std::atol(dw_1.getitem(dw_1.rowcount() - 1, "ls_issue")->c_str());
  }
  return 0;
}
