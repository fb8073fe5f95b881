#include "planning/plan_request.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "planning/plan_rules.h"
#include "runtime/error.h"
#include "runtime/text.h"

namespace planning {

namespace {

using detail::Counts;
using detail::Ranking;

constexpr std::string_view kHit = "中";
constexpr std::string_view kMiss = "错";
constexpr std::string_view kRunning = "未完成";

enum class PlanKind { Numbers, BigSmall, OddEven };

// What one section replays: a place, a period and what each plan makes of its ranking.
struct Section {
  PlanKind kind = PlanKind::Numbers;
  long period = 0;    // > 0
  long position = 0;  // character position of the place's two-digit field
  std::string place;  // place name
  int plan_size = 0;  // number plans only
};

// True when the first `end` bytes of p are ASCII: bytes and UTF-16 units then coincide, so
// fields can be cut out without converting the text. Draw texts always are. Eight bytes at a
// time, as this runs for every field counted.
inline bool ascii_prefix(const char* p, std::size_t end) {
  std::uint64_t bits = 0;
  std::uint64_t word = 0;
  std::size_t k = 0;
  for (; k + 8 <= end; k += 8) {
    std::memcpy(&word, p + k, 8);
    bits |= word;
  }
  if (k < end && end >= 8) {
    std::memcpy(&word, p + end - 8, 8);
    bits |= word;
  } else {
    for (; k < end; ++k) bits |= static_cast<unsigned char>(p[k]);
  }
  return (bits & 0x8080808080808080ULL) == 0;
}

// The usual field: two digits at pos (1-based) with only ASCII before them. Its number 0..99,
// or -1 for anything else (a null or short text, other characters), which the runtime's text
// functions then decide.
inline int plain_field(const rt::Text& draw, long pos) {
  const auto at = static_cast<std::size_t>(pos - 1);
  if (!draw || draw->size() < at + 2) return -1;
  const char* p = draw->data();
  const char a = p[at];
  const char b = p[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9' || !ascii_prefix(p, at)) return -1;
  return (a - '0') * 10 + (b - '0');
}

// str_mid(draw, pos, len), without converting an ASCII text.
rt::Text field_text(const rt::Text& draw, long pos, long len) {
  if (!draw) return std::nullopt;
  const auto from = static_cast<std::size_t>(pos - 1);
  const std::string_view s = *draw;
  if (!ascii_prefix(s.data(), std::min(s.size(), from + static_cast<std::size_t>(len)))) {
    return rt::str_mid(draw, pos, len);
  }
  return from < s.size() ? std::string(s.substr(from, static_cast<std::size_t>(len))) : "";
}

constexpr int kNoValue = -1000000;  // beyond any 16-bit number

[[gnu::noinline]] int unusual_field_number(const rt::Text& draw, long pos) {
  const std::optional<std::int16_t> n = rt::str_to_int(field_text(draw, pos, 2));
  return n ? *n : kNoValue;
}

// str_to_int(str_mid(draw, pos, 2)): the place's field as a number; kNoValue for a null text.
// A plain int rather than an optional keeps this loop-heavy call in registers.
inline int field_number(const rt::Text& draw, long pos) {
  const int n = plain_field(draw, pos);
  if (n >= 0) return n;
  return draw ? unusual_field_number(draw, pos) : kNoValue;
}

// str_match(plan, str_mid(draw, pos, 2)) is true.
bool plan_holds_field(const std::string& plan, const rt::Text& draw, long pos) {
  if (plain_field(draw, pos) < 0) return rt::str_match(plan, field_text(draw, pos, 2)) == true;
  const char a = (*draw)[static_cast<std::size_t>(pos - 1)];
  const char b = (*draw)[static_cast<std::size_t>(pos)];
  for (std::size_t k = 0; k + 1 < plan.size(); ++k) {
    if (plan[k] == a && plan[k + 1] == b) return true;
  }
  return false;
}

// The class of a draw at a place, true for 大 (big/small) or 单 (odd/even): big when its
// field's number is above 4; odd when the units digit (the field's second character) is one
// of 13579. A null text is small and even.
bool draw_class(PlanKind kind, const rt::Text& draw, long pos) {
  if (kind == PlanKind::BigSmall) return field_number(draw, pos) > 4;
  const int n = plain_field(draw, pos);
  if (n >= 0) return n % 2 == 1;
  return rt::str_match(std::string("13579"), field_text(draw, pos + 1, 1)) == true;
}

// The pick of a top-ranked number "01".."10", by the same rules.
bool pick_class(PlanKind kind, int top) {
  return kind == PlanKind::BigSmall ? top > 4 : top % 2 == 1;
}

std::string_view class_text(PlanKind kind, bool big_or_odd) {
  if (kind == PlanKind::BigSmall) return big_or_odd ? "大" : "小";
  return big_or_odd ? "单" : "双";
}

std::string shown(const rt::Text& t) { return t ? "\"" + *t + "\"" : "NULL"; }

class Replay {
 public:
  Replay(const PlanRequest& request, int depth, PlanResult& result)
      : issues_(request.issues),
        draws_(request.draws),
        n_(static_cast<long>(issues_.size())),
        depth_(depth),
        result_(result) {}

  void run(const Section& s) {
    find_plan_starts(s);
    if (starts_.empty()) return;
    parse_look_back_fields(s);
    counts_.fill(0);
    long window_from = 0;  // the window counted into counts_, 0 for none yet
    std::size_t bad = 0;   // next entry of bad_rows_ that a window may hold
    for (const long i : starts_) {
      const long from = i - depth_;
      const long to = i - 1;
      while (bad < bad_rows_.size() && bad_rows_[bad] < from) ++bad;
      if (bad < bad_rows_.size() && bad_rows_[bad] <= to) fail_on_field(s, bad_rows_[bad], i);
      count_window(window_from, from);
      window_from = from;
      detail::rank_numbers(counts_, ranking_);
      append_plan(s, i);
    }
  }

  // The ranking of the last plan, as the ranking grid then holds it.
  std::optional<std::vector<RankEntry>> ranking() const {
    if (!ranked_) return std::nullopt;
    std::vector<RankEntry> entries;
    entries.reserve(10);
    for (const std::uint8_t n : ranking_) {
      entries.push_back({std::string(detail::number_text(n)), last_counts_[n - 1]});
    }
    return entries;
  }

 private:
  const rt::Text& issue(long row) const { return issues_[static_cast<std::size_t>(row - 1)]; }
  const rt::Text& draw(long row) const { return draws_[static_cast<std::size_t>(row - 1)]; }

  // The replay over rows N - 15 * period .. N: cycles start at the first issue ending in "0"
  // and then every period rows. The counter goes back to 0 on reaching the period before it
  // is tested for 1, so a period of 1 starts no plan at all.
  void find_plan_starts(const Section& s) {
    starts_.clear();
    starts_.reserve(16);  // one plan every period rows over 15 * period + 1 rows: at most 16
    const long first = n_ - 15 * s.period;
    if (first < 1) {
      throw rt::RuntimeError("period " + std::to_string(s.period) + " of " + s.place +
                             " replays from row " + std::to_string(first) +
                             ", before the first row of the draw history (" + std::to_string(n_) +
                             " rows)");
    }
    bool started = false;
    long cycle = 0;
    for (long i = first; i <= n_; ++i) {
      const rt::Text& t = issue(i);
      if (t && !t->empty() && t->back() == '0') started = true;
      if (!started) continue;
      if (++cycle == s.period) cycle = 0;
      if (cycle == 1) starts_.push_back(i);
    }
  }

  // Every field that a look-back window of this section may count, read once; windows of
  // consecutive plans overlap almost wholly. A field that is not a number from 01 to 10 is
  // recorded and fails the first plan whose window holds it.
  void parse_look_back_fields(const Section& s) {
    fields_.clear();
    bad_rows_.clear();
    if (depth_ == 0) return;
    fields_base_ = starts_.front() - depth_;
    if (fields_base_ < 1) {
      throw rt::RuntimeError(
          "the look-back window of the plan at issue " + shown(issue(starts_.front())) + " (row " +
          std::to_string(starts_.front()) + ") starts at row " + std::to_string(fields_base_) +
          ", before the first row of the draw history (look-back depth " + std::to_string(depth_) +
          ", period " + std::to_string(s.period) + ")");
    }
    fields_.resize(static_cast<std::size_t>(starts_.back() - fields_base_));
    for (long j = fields_base_; j < starts_.back(); ++j) {
      const int n = field_number(draw(j), s.position);
      const bool ok = n >= 1 && n <= 10;
      fields_[static_cast<std::size_t>(j - fields_base_)] = static_cast<std::uint8_t>(ok ? n : 0);
      if (!ok) bad_rows_.push_back(j);
    }
  }

  [[noreturn]] void fail_on_field(const Section& s, long row, long plan_row) const {
    const rt::Text& d = draw(row);
    const std::string where = " (place " + s.place + ", characters " + std::to_string(s.position) +
                              " to " + std::to_string(s.position + 1) +
                              ", look-back window of the plan at issue " + shown(issue(plan_row)) +
                              ")";
    if (!d) {
      throw rt::RuntimeError("the draw of issue " + shown(issue(row)) + " has no draw text (NULL)" +
                             where);
    }
    throw rt::RuntimeError("the draw of issue " + shown(issue(row)) + " holds " +
                           shown(field_text(d, s.position, 2)) +
                           ", not a number from 01 to 10, in its draw text " + shown(d) + where);
  }

  std::uint8_t field(long row) const {
    return fields_[static_cast<std::size_t>(row - fields_base_)];
  }

  // Brings counts_ from the window starting at `old_from` (0: nothing counted) to the one
  // starting at `from`, both depth_ rows long, moving only the rows that differ.
  void count_window(long old_from, long from) {
    if (depth_ == 0) return;
    long add_from = from;
    if (old_from != 0 && from <= old_from + depth_) {
      for (long j = old_from; j < from; ++j) --counts_[field(j) - 1];
      add_from = old_from + depth_;
    } else {
      counts_.fill(0);
    }
    for (long j = add_from; j < from + depth_; ++j) ++counts_[field(j) - 1];
  }

  void append_plan(const Section& s, long i) {
    ranked_ = true;
    last_counts_ = counts_;
    // The hit window is the plan's first two issues, or its first alone when the second is
    // not drawn yet (i is the newest draw or the next-issue row).
    const bool second = i + 1 < n_;
    std::string text;
    bool hit = false;
    if (s.kind == PlanKind::Numbers) {
      text = detail::plan_text(ranking_, s.plan_size);
      hit = plan_holds_field(text, draw(i), s.position) ||
            (second && plan_holds_field(text, draw(i + 1), s.position));
    } else {
      const bool pick = pick_class(s.kind, ranking_[0]);
      text = class_text(s.kind, pick);
      hit = draw_class(s.kind, draw(i), s.position) == pick ||
            (second && draw_class(s.kind, draw(i + 1), s.position) == pick);
    }
    PlanRow& row = result_.rows.emplace_back();
    row.ls_issue = detail::span_text(issue(i), static_cast<int>(s.period));
    row.ls_a1 = s.place;
    row.ls_a3 = std::string(hit ? kHit : kMiss);
    row.ls_a4 = text;
    row.ls_a2 = std::move(text);
  }

  const std::vector<Text>& issues_;
  const std::vector<Text>& draws_;
  const long n_;
  const int depth_;
  PlanResult& result_;

  std::vector<long> starts_;
  std::vector<std::uint8_t> fields_;  // number of each row from fields_base_ on, 0 when bad
  long fields_base_ = 0;
  std::vector<long> bad_rows_;
  Counts counts_{};
  // The ranking of the last plan and its counts (counts_ starts again from zero in the next
  // section, which may stop before ranking anything); ranked_ once a plan has been ranked.
  Ranking ranking_ = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  Counts last_counts_{};
  bool ranked_ = false;
};

int list_number(const std::string& text) { return rt::str_to_int(text).value_or(0); }

std::string trimmed(const std::string& text) { return rt::str_trim(text).value_or(""); }

// The number-plan section: the highest-numbered ticked place row decides, even when its lists
// give 0, in which case there is none.
std::optional<Section> place_section(const PlanRequest& request) {
  Section s;
  for (int p = 1; p <= 10; ++p) {
    const PlanRowInput& row = request.rows[static_cast<std::size_t>(p - 1)];
    if (!row.checked) continue;
    s.plan_size = list_number(row.list1);
    s.period = list_number(row.list2);
    s.position = 3L * (p - 1) + 1;
    s.place = trimmed(row.caption);
  }
  if (s.plan_size <= 0 || s.period <= 0) return std::nullopt;
  return s;
}

// A pick row's section, or nothing when the row is not ticked, its kind list is empty after
// trimming or its period is not positive.
std::optional<Section> pick_section(const PlanRowInput& row, long position) {
  if (!row.checked) return std::nullopt;
  Section s;
  s.period = list_number(row.list2);
  s.position = position;
  s.place = trimmed(row.caption);
  const std::string kind = trimmed(row.list1);
  if (kind.empty() || s.period <= 0) return std::nullopt;
  s.kind = kind == "大小" ? PlanKind::BigSmall : PlanKind::OddEven;
  return s;
}

}  // namespace

PlanResult plan_request(const PlanRequest& request) {
  PlanResult result;
  if (request.draws.size() != request.issues.size()) {
    result.error = "the draw history's columns differ in length (" +
                   std::to_string(request.issues.size()) + " issue numbers, " +
                   std::to_string(request.draws.size()) + " draw texts)";
    return result;
  }
  // In this order: number plans, then the 冠军 and 亚军 pick rows.
  const std::optional<Section> sections[] = {
      place_section(request), pick_section(request.rows[10], 1), pick_section(request.rows[11], 4)};
  result.rows.reserve(48);  // at most 16 plans per section
  Replay replay(request, detail::look_back_depth(request.planner), result);
  try {
    for (const std::optional<Section>& s : sections) {
      if (s) replay.run(*s);
    }
    // The newest row of the whole request belongs to a cycle still running.
    if (!result.rows.empty()) result.rows.back().ls_a3 = std::string(kRunning);
  } catch (const rt::RuntimeError& e) {
    result.error = e.what();
  }
  result.ranking = replay.ranking();
  return result;
}

}  // namespace planning
