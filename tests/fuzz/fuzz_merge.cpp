// Arbitrary refresh buffers against a loaded history: the history stays in ascending order and
// holds only numbered draws. A merge keeps the row count whenever the buffer's next-issue row
// joins the history; a buffer that does not reach back to the history's newest draw loads the
// table's newest draws whole instead.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/draw_feed.h"
#include "fuzz_input.h"
#include "runtime/grid.h"

namespace {

bool is_number(const rt::Text& t) { return rt::compare_numeric(t, std::string()) > 0; }

// The table behind both SELECTs: the 500-row one reads the table, the 5-row one gets the
// buffer the input made, whose numbered draws also join the table.
struct Source : rt::RowSource {
  rt::Rows table;
  rt::Rows buffer;
  std::optional<rt::Rows> select_rows(const std::string& sql) override {
    if (sql.find("TOP 5 ") != std::string::npos) return buffer;
    rt::Rows newest = table;
    std::stable_sort(newest.begin(), newest.end(), [](const rt::Row& a, const rt::Row& b) {
      return rt::compare_numeric(a[0], b[0]) > 0;
    });
    if (newest.size() > 500) newest.resize(500);
    return newest;
  }
};

rt::Text issue_text(FuzzInput& in, long newest) {
  const std::uint8_t kind = in.byte();
  switch (kind % 6) {
    case 0:
      return std::nullopt;
    case 1:
      return std::string(in.byte() % 4, static_cast<char>('0' + in.byte() % 10));
    case 2:
      return "0" + std::to_string(newest + in.byte() % 4);
    case 3:
      return std::string(1, static_cast<char>(in.byte()));
    default:
      return std::to_string(newest - 3 + in.byte() % 8);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in{data, size};
  const auto source = std::make_shared<Source>();
  Source& db = *source;
  const long history = in.byte() % 23;  // an empty table now and then
  for (long i = 0; i < history; ++i)
    db.table.push_back({std::to_string(1000 + i), std::string("01,02,03,04,05,06,07,08,09,10")});
  rt::Grid dw_1(app::dw_data()), dw_2(app::dw_data());
  dw_1.settransobject(source);
  dw_2.settransobject(source);
  std::string banner;
  const auto set_banner = [&](const std::string& b) { banner = b; };
  app::initial_draw_load(dw_1, set_banner);
  long newest = 1000 + history - 1;

  while (!in.empty()) {
    db.buffer.clear();
    const int count = in.byte() % 7;
    for (int r = 0; r < count; ++r) {
      rt::Text draw;
      if (in.byte() & 1) draw = std::string(in.byte() % 30, static_cast<char>(in.byte()));
      db.buffer.push_back({issue_text(in, newest), draw});
      if (is_number(db.buffer.back()[0])) db.table.push_back(db.buffer.back());
    }
    const long before = dw_1.rowcount();
    const rt::Text h = before > 1 ? dw_1.getitem(before - 1, "ls_issue") : rt::Text();
    const bool reaches_back =
        before > 1 && std::any_of(db.buffer.begin(), db.buffer.end(), [&](const rt::Row& r) {
          return is_number(r[0]) && rt::compare_numeric(r[0], h) <= 0;
        });
    app::draw_refresh(dw_1, dw_2, set_banner);

    const auto issues = dw_1.column("ls_issue");
    for (std::size_t i = 0; i < issues.size(); ++i) {
      if (!is_number(issues[i])) std::abort();  // only numbers join
      if (i > 0 && rt::compare_numeric(issues[i - 1], issues[i]) > 0) std::abort();
    }
    const long buffered = dw_2.rowcount();
    if (buffered == 0 || (!reaches_back && db.table.empty())) {
      if (dw_1.rowcount() != before) std::abort();  // nothing to merge, nothing to load
    } else if (reaches_back) {
      if (rt::compare_numeric(dw_2.getitem(buffered, "ls_issue"), h) > 0 &&
          dw_1.rowcount() != before)
        std::abort();
      if (dw_1.rowcount() > before) std::abort();  // a merge never grows the history
    } else {
      const auto loaded = static_cast<long>(std::min<std::size_t>(db.table.size(), 500));
      if (dw_1.rowcount() != loaded + 1) std::abort();
      const auto top = db.select_rows("")->front()[0];
      if (rt::compare_numeric(dw_1.getitem(loaded, "ls_issue"), top) != 0) std::abort();
    }
    if (dw_1.rowcount() > 1)
      newest = std::atol(dw_1.getitem(dw_1.rowcount() - 1, "ls_issue")->c_str());
  }
  return 0;
}
