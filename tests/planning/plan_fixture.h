#pragma once
// Histories and requests for the plan tests.
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "planning/plan_request.h"

namespace plantest {

using planning::PlanRequest;
using planning::PlanResult;
using planning::PlanRow;
using planning::Text;

inline const std::array<std::string, 12> kCaptions = {
    "冠军", "亚军", "季军", "四位", "五位", "六位", "七位", "八位", "九位", "十位", "冠军", "亚军"};

inline std::string two_digits(int n) {
  return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
}

// A draw history: `drawn` draws, row r carrying the issue number first_issue + r - 1 and at
// place p the number number(r, p), fields joined by ",", then the next-issue row (issue
// number one more, no draw text).
struct History {
  std::vector<Text> issues;
  std::vector<Text> draws;

  History(long long first_issue, long drawn, const std::function<int(long, int)>& number) {
    for (long r = 1; r <= drawn + 1; ++r) issues.push_back(std::to_string(first_issue + r - 1));
    for (long r = 1; r <= drawn; ++r) {
      std::string text;
      for (int p = 1; p <= 10; ++p) {
        if (p > 1) text += ',';
        text += two_digits(number(r, p));
      }
      draws.push_back(text);
    }
    draws.push_back(std::nullopt);
  }

  long rows() const { return static_cast<long>(issues.size()); }
  Text& draw(long row) { return draws[static_cast<std::size_t>(row - 1)]; }
  // Overwrites the two characters of place p in a row's draw text.
  void set_field(long row, int place, const std::string& two) {
    draw(row)->replace(static_cast<std::size_t>(3 * (place - 1)), 2, two);
  }
};

// 300 draws and the next-issue row (301 rows, just past the history gate). Issue numbers run
// from 1000001, so row r's issue number ends in the last digit of r and cycles start at rows
// ending in 0. Place p draws number p unless `number` says otherwise.
inline History history_301(const std::function<int(long, int)>& number = nullptr) {
  return History(1000001, 300, [&](long r, int p) { return number ? number(r, p) : p; });
}

inline PlanRequest request(const History& h, const std::string& planner) {
  PlanRequest req;
  req.issues = h.issues;
  req.draws = h.draws;
  req.planner = planner;
  for (std::size_t k = 0; k < 12; ++k) req.rows[k].caption = kCaptions[k];
  return req;
}

// Ticks plan row k (1..12) with its two list texts.
inline void tick(PlanRequest& req, int k, const std::string& list1, const std::string& list2) {
  auto& row = req.rows[static_cast<std::size_t>(k - 1)];
  row.checked = true;
  row.list1 = list1;
  row.list2 = list2;
}

inline std::vector<std::string> column(const PlanResult& r, Text PlanRow::*col) {
  std::vector<std::string> out;
  for (const PlanRow& row : r.rows) out.push_back((row.*col).value_or("<null>"));
  return out;
}

}  // namespace plantest
