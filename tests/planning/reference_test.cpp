// The core counts each field once and slides its windows, and reads draw texts without the
// runtime's text functions where it can. This test replays random histories, faults included,
// through a plain step-by-step version built on those functions, and expects the same table.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "plan_fixture.h"
#include "runtime/text.h"

namespace {

using namespace plantest;
using planning::RankEntry;

// Thrown by step_by_step on any read it cannot make; the try block below turns it into the error
// text "fault".
struct Fault {};

// The reference planner, built step by step. The planner letter sets the look-back depth, and the
// highest ticked place row sets the plan. Each ticked row 11 or 12 then replays its own section.
// The newest row gets 未完成, and the ranking reported is the last one computed.
PlanResult step_by_step(const PlanRequest& req) {
  PlanResult out;
  const auto& issues = req.issues;
  const auto& draws = req.draws;
  const long n = static_cast<long>(issues.size());
  // 1-based access. An index below 1 or past the end throws Fault, so a look-back window or replay
  // start before row 1 stops the run.
  auto at = [](const std::vector<Text>& a, long i) -> const Text& {
    if (i < 1 || i > static_cast<long>(a.size())) throw Fault{};
    return a[static_cast<std::size_t>(i - 1)];
  };

  // Only A to N count: the letter's position times 10, so "N计划" gives 14 * 10 = 140. Any other
  // first character leaves depth 0.
  const Text letter = rt::str_left(rt::str_trim(req.planner), 1);
  int depth = 0;
  for (char c = 'A'; c <= 'N'; ++c) {
    if (letter == std::string(1, c)) depth = (c - 'A' + 1) * 10;
  }
  int size = 0;
  int period = 0;
  long position = 0;
  std::string place;
  // Later ticked rows overwrite earlier ones, so the highest ticked place decides. Its field
  // starts at character 3(p-1)+1, e.g. place 7 at 19.
  for (int p = 1; p <= 10; ++p) {
    const auto& row = req.rows[static_cast<std::size_t>(p - 1)];
    if (!row.checked) continue;
    size = *rt::str_to_int(row.list1);
    period = *rt::str_to_int(row.list2);
    position = 3L * (p - 1) + 1;
    place = *rt::str_trim(row.caption);
  }

  std::optional<std::vector<RankEntry>> grid;
  // Counts the field at pos in the depth rows before row i, leaving row i itself out. A value that
  // is unreadable or outside 1..10 throws. The stable sort on descending count keeps tied numbers
  // in 01..10 order.
  auto rank = [&](long i, long pos) {
    long counts[10] = {};
    for (long j = i - depth; j <= i - 1; ++j) {
      const auto v = rt::str_to_int(rt::str_mid(at(draws, j), pos, 2));
      if (!v || *v < 1 || *v > 10) throw Fault{};
      ++counts[*v - 1];
    }
    std::vector<RankEntry> rows;
    for (int k = 1; k <= 10; ++k) rows.push_back({two_digits(k), counts[k - 1]});
    std::stable_sort(rows.begin(), rows.end(),
                     [](const RankEntry& a, const RankEntry& b) { return a.count > b.count; });
    grid = rows;
    return rows;
  };
  // Rows before the first issue ending in "0" are skipped, because k3 latches to 1 there. After
  // that, k1 counts modulo p and plans sit where it reads 1. With p=3 it runs 1,2,0,1, giving a
  // plan every third row. With p=1 it resets to 0 at once, so no plan is made.
  auto replay = [&](long p, long pos, const std::string& name, auto&& plan_text, auto&& hit) {
    long k1 = 0;
    long k3 = 0;
    // The start n - 15p must be at least 1. With n=301, p=20 starts at row 1, and p=21 starts at
    // -14, which throws.
    for (long i = n - 15 * p; i <= n; ++i) {
      if (rt::str_right(at(issues, i), 1) == Text("0")) k3 = 1;
      if (k3 != 1) continue;
      if (++k1 == p) k1 = 0;
      if (k1 != 1) continue;
      const std::vector<RankEntry> ranking = rank(i, pos);
      PlanRow row;
      // Last three characters plus p-1, e.g. "730" with p=3 gives "730 - 732". An unreadable
      // number leaves ls_issue unset.
      const Text right = rt::str_right(at(issues, i), 3);
      const auto value = rt::str_to_double(right);
      const Text second = rt::value_to_string(
          value ? std::optional<double>(*value + static_cast<double>(p) - 1) : std::nullopt);
      if (right && second) row.ls_issue = *right + " - " + *second;
      row.ls_a1 = name;
      const std::string text = plan_text(ranking);
      row.ls_a2 = row.ls_a4 = text;
      bool h = hit(text, at(draws, i));
      // The second issue is read only when it is not the final row, so the next-issue row's
      // missing draw is never tested as a second issue.
      if (i + 1 < n) h = h || hit(text, at(draws, i + 1));
      row.ls_a3 = h ? "中" : "错";
      out.rows.push_back(row);
    }
  };

  // Rank positions (1-based) taken for plan sizes 1 to 9, e.g. size 2 takes ranks 3 then 2. Size
  // 10 or more leaves the plan text empty.
  static const std::vector<std::vector<int>> kRanks = {{1},
                                                       {3, 2},
                                                       {1, 2, 9},
                                                       {1, 2, 7, 10},
                                                       {1, 2, 3, 10, 5},
                                                       {1, 2, 3, 4, 5, 6},
                                                       {1, 2, 3, 9, 5, 6, 7},
                                                       {1, 2, 10, 4, 5, 6, 7, 8},
                                                       {1, 2, 3, 4, 10, 6, 7, 8, 9}};
  try {
    if (size > 0 && period > 0) {
      replay(
          period, position, place,
          [&](const std::vector<RankEntry>& ranking) {
            std::string text;
            if (size >= 1 && size <= 9) {
              for (int r : kRanks[static_cast<std::size_t>(size - 1)]) {
                text += (text.empty() ? "" : " ") + ranking[static_cast<std::size_t>(r - 1)].number;
              }
            }
            return text;
          },
          [&](const std::string& text, const Text& d) {
            // A hit when the two characters at the place's position, as str_mid cuts them, are
            // found in the plan text.
            return rt::str_match(text, rt::str_mid(d, position, 2)) == true;
          });
    }
    for (int k = 11; k <= 12; ++k) {
      const auto& row = req.rows[static_cast<std::size_t>(k - 1)];
      if (!row.checked) continue;
      const int p = *rt::str_to_int(row.list2);
      // Row 11 reads the field at character 1 and row 12 the field at character 4.
      const long pos = k == 11 ? 1 : 4;
      const Text kind = rt::str_trim(row.list1);
      if (kind == Text("") || p <= 0) continue;
      const bool big_small = kind == Text("大小");
      // Only the exact text 大小 gives big/small: above 4 is 大, and an unreadable field counts as 0,
      // so it is 小. Any other kind, e.g. "1", is odd/even, judged by whether the unit digit is
      // found in "13579".
      auto cls = [&](const Text& field, const Text& unit) -> std::string {
        if (big_small) return rt::str_to_int(field).value_or(0) > 4 ? "大" : "小";
        return rt::str_match(std::string("13579"), unit) == true ? "单" : "双";
      };
      replay(
          p, pos, *rt::str_trim(row.caption),
          [&](const std::vector<RankEntry>& ranking) {
            // The pick comes from the top-ranked number, e.g. "10" gives 大 or, by its unit "0", 双.
            const Text t = ranking[0].number;
            return cls(t, rt::str_mid(t, 2, 1));
          },
          [&](const std::string& pick, const Text& d) {
            // Character pos+1 is the units digit of the two-character field.
            return rt::str_match(pick, cls(rt::str_mid(d, pos, 2), rt::str_mid(d, pos + 1, 1))) ==
                   true;
          });
    }
    // Set once after every section, so only the newest row of the whole table reads 未完成.
    if (!out.rows.empty()) out.rows.back().ls_a3 = "未完成";
  } catch (const Fault&) {
    // Rows pushed before the fault stay in the result, and grid keeps the ranking of the last
    // window counted.
    out.error = "fault";
  }
  out.ranking = grid;
  return out;
}

TEST(PlanReference, RandomHistoriesGiveTheSameTable) {
  // A fixed seed makes every run replay the same histories.
  std::mt19937 rng(20240701);
  auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  };
  auto chance = [&](double p) { return std::uniform_real_distribution<>(0, 1)(rng) < p; };
  const std::vector<std::string> planners = {"A计划", "B计划", "E计划", "J计划",
                                             "N计划", "1",     " G计划"};
  const std::vector<std::string> sizes = {"1", "2", "3", "5", "7", "9", "10", "0", ""};
  const std::vector<std::string> periods = {"2", "3", "4", "5",  "6", "7",
                                            "8", "1", "0", "12", "25"};
  const std::vector<std::string> kinds = {"大小", "单双", " 大小 ", "1", "", " "};
  const std::vector<std::string> bad = {"0x", "11", "00", " 5", "+5", "5 ", "-1", "  "};
  int faults = 0;
  for (int iteration = 0; iteration < 400; ++iteration) {
    SCOPED_TRACE(iteration);
    const long drawn = std::uniform_int_distribution<long>(300, 330)(rng);
    const long long first = std::uniform_int_distribution<long long>(1000000, 1000999)(rng);
    History h(first, drawn, [&](long, int) { return std::uniform_int_distribution<>(1, 10)(rng); });
    // Rare faults are made here: missing draw texts, bad fields and texts cut short to two
    // characters.
    for (long r = 1; r <= drawn; ++r) {
      if (chance(0.002))
        h.draw(r) = std::nullopt;
      else if (chance(0.003))
        h.set_field(r, std::uniform_int_distribution<>(1, 10)(rng), pick(bad));
      else if (chance(0.002))
        h.draw(r) = "0" + std::to_string(r % 10);  // cut short
    }
    PlanRequest req = request(h, pick(planners));
    for (int k = 1; k <= 10; ++k) {
      if (chance(0.15)) tick(req, k, pick(sizes), pick(periods));
    }
    for (int k = 11; k <= 12; ++k) {
      if (chance(0.6)) tick(req, k, pick(kinds), pick(periods));
    }
    const PlanResult expected = step_by_step(req);
    const PlanResult got = planning::plan_request(req);
    faults += expected.error.has_value();
    ASSERT_EQ(got.error.has_value(), expected.error.has_value()) << got.error.value_or("");
    ASSERT_EQ(got.rows.size(), expected.rows.size());
    for (std::size_t k = 0; k < got.rows.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(got.rows[k].ls_issue, expected.rows[k].ls_issue);
      EXPECT_EQ(got.rows[k].ls_a1, expected.rows[k].ls_a1);
      EXPECT_EQ(got.rows[k].ls_a2, expected.rows[k].ls_a2);
      EXPECT_EQ(got.rows[k].ls_a3, expected.rows[k].ls_a3);
      EXPECT_EQ(got.rows[k].ls_a4, expected.rows[k].ls_a4);
    }
    ASSERT_EQ(got.ranking.has_value(), expected.ranking.has_value());
    if (got.ranking) {
      for (std::size_t k = 0; k < 10; ++k) {
        EXPECT_EQ((*got.ranking)[k].number, (*expected.ranking)[k].number);
        EXPECT_EQ((*got.ranking)[k].count, (*expected.ranking)[k].count);
      }
    }
  }
  // Both kinds of outcome were exercised.
  EXPECT_GT(faults, 20);
  // Bounding the fault count from both sides shows that both outcomes, faulting and complete
  // tables, were compared.
  EXPECT_LT(faults, 380);
}

}  // namespace
