#pragma once
// The small fixed rules of the plan computation, apart from the replay, so that tests can put
// each one through a table of cases.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime/text.h"

namespace planning::detail {

// ranking[r] is the number (1..10) of rank r + 1.
using Ranking = std::array<std::uint8_t, 10>;
// counts[n - 1] is how often number n was drawn.
using Counts = std::array<std::int32_t, 10>;

// Look-back depth of a planner text: its first character after trimming, "A".."N" -> 10..140,
// anything else (an empty text included) -> 0. Upper case only, as the planner buttons write it.
int look_back_depth(const std::string& planner);

// Puts the numbers in `ranking` (any order of 1..10) in ranking order: by count, largest
// first, equal counts in ascending number order (what a stable sort of 01..10 by count gives).
// The ranking of the previous plan is a good start: windows of consecutive plans differ little.
void rank_numbers(const Counts& counts, Ranking& ranking);

// The ranks, in writing order, whose numbers form a plan of the given size; empty outside 1..9.
std::span<const std::uint8_t> rank_table_row(int plan_size);

// The plan text: the numbers of the rank table's row for the size as two-digit texts joined by
// single blanks; "" for a size outside 1..9.
std::string plan_text(const Ranking& ranking, int plan_size);

// Cycle span text of a plan that starts at an issue: its last three characters, " - ", and
// their number value plus period minus 1 ("730 - 732", "998 - 1000", "005 - 7").
rt::Text span_text(const rt::Text& issue, int period);

// The two-digit number text "01".."10" of n.
std::string_view number_text(int n);

}  // namespace planning::detail
