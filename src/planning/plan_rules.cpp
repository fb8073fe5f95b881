#include "planning/plan_rules.h"

#include <algorithm>
#include <charconv>

namespace planning::detail {

namespace {

constexpr std::array<std::string_view, 10> kNumberTexts = {"01", "02", "03", "04", "05",
                                                           "06", "07", "08", "09", "10"};

// Ranks of the plan of each size, in writing order. Only sizes 1 and 6 take the top ranks;
// the others deliberately skip some (size 2 is ranks 3 then 2).
constexpr std::uint8_t kSize1[] = {1};
constexpr std::uint8_t kSize2[] = {3, 2};
constexpr std::uint8_t kSize3[] = {1, 2, 9};
constexpr std::uint8_t kSize4[] = {1, 2, 7, 10};
constexpr std::uint8_t kSize5[] = {1, 2, 3, 10, 5};
constexpr std::uint8_t kSize6[] = {1, 2, 3, 4, 5, 6};
constexpr std::uint8_t kSize7[] = {1, 2, 3, 9, 5, 6, 7};
constexpr std::uint8_t kSize8[] = {1, 2, 10, 4, 5, 6, 7, 8};
constexpr std::uint8_t kSize9[] = {1, 2, 3, 4, 10, 6, 7, 8, 9};
constexpr std::array<std::span<const std::uint8_t>, 9> kRankTable = {
    kSize1, kSize2, kSize3, kSize4, kSize5, kSize6, kSize7, kSize8, kSize9};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int look_back_depth(const std::string& planner) {
  const rt::Text letter = rt::str_left(rt::str_trim(planner), 1);
  if (!letter || letter->size() != 1) return 0;
  const char c = (*letter)[0];
  return c >= 'A' && c <= 'N' ? (c - 'A' + 1) * 10 : 0;
}

void rank_numbers(const Counts& counts, Ranking& ranking) {
  // Count largest first, then the smaller number first: a total order, so the result does
  // not depend on the order given. An insertion sort, cheap when little has moved.
  auto before = [&](std::uint8_t a, std::uint8_t b) {
    return counts[a - 1] > counts[b - 1] || (counts[a - 1] == counts[b - 1] && a < b);
  };
  for (std::size_t k = 1; k < ranking.size(); ++k) {
    const std::uint8_t n = ranking[k];
    std::size_t at = k;
    for (; at > 0 && before(n, ranking[at - 1]); --at) ranking[at] = ranking[at - 1];
    ranking[at] = n;
  }
}

std::span<const std::uint8_t> rank_table_row(int plan_size) {
  if (plan_size < 1 || plan_size > 9) return {};
  return kRankTable[plan_size - 1];
}

std::string plan_text(const Ranking& ranking, int plan_size) {
  char buf[3 * 9];  // written in place: this runs for every plan
  char* p = buf;
  for (const std::uint8_t rank : rank_table_row(plan_size)) {
    if (p != buf) *p++ = ' ';
    const std::string_view number = number_text(ranking[rank - 1]);
    *p++ = number[0];
    *p++ = number[1];
  }
  return std::string(buf, p);
}

rt::Text span_text(const rt::Text& issue, int period) {
  if (!issue) return std::nullopt;
  // Usual case: the issue ends in up to three digits (ASCII bytes are UTF-16 units one for one).
  const std::string_view s = *issue;
  const std::string_view last = s.substr(s.size() >= 3 ? s.size() - 3 : 0);
  bool digits = !last.empty();
  long value = 0;
  for (const char c : last) {
    digits = digits && is_digit(c);
    value = value * 10 + (c - '0');
  }
  value += period - 1L;
  if (digits && value >= 0) {
    char buf[32];
    char* end = std::copy(last.begin(), last.end(), buf);
    end = std::copy_n(" - ", 3, end);
    end = std::to_chars(end, buf + sizeof buf, value).ptr;
    return std::string(buf, end);
  }
  const rt::Text right = rt::str_right(issue, 3);
  const std::optional<double> number = rt::str_to_double(right);
  const rt::Text second =
      rt::value_to_string(number ? std::optional<double>(*number + period - 1) : std::nullopt);
  if (!right || !second) return std::nullopt;
  return *right + " - " + *second;
}

std::string_view number_text(int n) { return kNumberTexts[n - 1]; }

}  // namespace planning::detail
