// Arbitrary histories and choices through the plan computation: a clean plan table or a
// run-time error, never a crash or a hang; a clean table ends with its one 未完成 mark.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "fuzz_input.h"
#include "planning/plan_request.h"

namespace {

// Choices for the row strings: single digits, empty, padded, multi-character, out of range,
// negative and non-digit entries.
const char* const kLists[] = {"3",   "5",    "9",    "2",      "8",  "1",  "0",  "",
                              " 4 ", "大小", "单双", " 大小 ", "10", "99", "-2", "x"};

// Bytes below 240 choose one of the 16 entries (b % 16); 240 to 255 take up to 4 raw bytes
// instead.
std::string pick(FuzzInput& in) {
  const std::uint8_t b = in.byte();
  return b < 240 ? kLists[b % 16] : in.text(4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in{data, size};
  // Seeded from two input bytes, so one input always replays the same shuffles.
  std::mt19937 rng(in.byte() | (in.byte() << 8));
  planning::PlanRequest req;
  // One input in four (byte % 4 == 0) gets a short history of 0 to 39 rows; the rest get 301 to
  // 520 rows.
  const int rows = in.byte() % 4 == 0 ? in.byte() % 40 : 301 + in.byte() % 220;
  // Issues are consecutive from 1000 + 7 × byte.
  long issue = 1000 + in.byte() * 7;
  for (int r = 0; r < rows; ++r) {
    // Each draw is a shuffle of 1 to 10 written as two-digit, comma-separated numbers, such as
    // "03,10,01,...".
    int perm[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    std::shuffle(perm, perm + 10, rng);
    std::string draw;
    for (int k = 0; k < 10; ++k) {
      if (k) draw += ',';
      draw += (perm[k] < 10 ? "0" : "") + std::to_string(perm[k]);
    }
    req.issues.push_back(std::to_string(issue++));
    // The newest row has no draw yet.
    req.draws.push_back(r + 1 == rows ? planning::Text() : planning::Text(draw));
  }
  // Damage a few cells.
  for (int m = in.byte() % 6; m > 0 && rows > 0; --m) {
    // The row comes from two bytes modulo rows; the rows > 0 test in the loop keeps this from
    // dividing by zero.
    const std::size_t r = (in.byte() | (in.byte() << 8)) % static_cast<unsigned>(rows);
    switch (in.byte() % 4) {
      case 0:
        req.draws[r].reset();
        break;
      case 1:
        req.draws[r] = in.text(32);
        break;
      case 2:
        req.issues[r] = in.text(12);
        break;
      default:
        req.issues[r].reset();
        break;
    }
  }
  const std::uint8_t planner = in.byte();
  // Bytes below 200 give one of the 16 names 'A' to 'P' followed by 计划; the rest take up to 6 raw
  // bytes.
  req.planner =
      planner < 200 ? std::string(1, static_cast<char>('A' + planner % 16)) + "计划" : in.text(6);
  const char* const captions[] = {"冠军", "亚军", "季军", "四位", "五位", "六位",
                                  "七位", "八位", "九位", "十位", "冠军", "亚军"};
  for (int k = 0; k < 12; ++k) {
    const std::uint8_t b = in.byte();
    // Bit 0 sets the row's flag; bits 1 and 2 decide whether each of the two strings is picked or
    // left empty.
    req.rows[k] = {(b & 1) != 0, (b & 2) ? pick(in) : "", (b & 4) ? pick(in) : "", captions[k]};
  }

  const planning::PlanResult result = planning::plan_request(req);
  // An error or an empty table is an accepted outcome and is not checked further.
  if (!result.error && !result.rows.empty()) {
    for (std::size_t i = 0; i < result.rows.size(); ++i) {
      const planning::Text& mark = result.rows[i].ls_a3;
      const bool last = i + 1 == result.rows.size();
      // Every row must carry a mark: only the last is 未完成, each earlier one 中 or 错.
      if (!mark) std::abort();
      if (last != (*mark == "未完成")) std::abort();
      if (!last && *mark != "中" && *mark != "错") std::abort();
    }
  }
  return 0;
}
