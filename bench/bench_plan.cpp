// One whole plan request in its heaviest case: a history of 500 draws and the next-issue row,
// planner N (look-back depth 140), place row 10 with plan size 9 and period 2, and both pick
// rows ticked with period 2. The issue numbers make the replay's first row end in 0, so each
// section makes the most plans it can (16). Reports the time of a request (median over the
// repetitions).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>

#include "planning/plan_request.h"

namespace {

planning::PlanRequest heaviest_request() {
  planning::PlanRequest req;
  std::mt19937 rng(501);
  std::array<int, 10> numbers = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  for (long r = 1; r <= 500; ++r) {
    req.issues.push_back(std::to_string(1234509 + r));  // row 471 is issue 1234980
    std::shuffle(numbers.begin(), numbers.end(), rng);
    std::string text;
    for (int n : numbers) {
      if (!text.empty()) text += ',';
      text += static_cast<char>('0' + n / 10);
      text += static_cast<char>('0' + n % 10);
    }
    req.draws.push_back(text);
  }
  req.issues.push_back(std::to_string(1234509 + 501));  // the next-issue row
  req.draws.push_back(std::nullopt);

  req.planner = "N计划";
  const char* captions[12] = {"冠军", "亚军", "季军", "四位", "五位", "六位",
                              "七位", "八位", "九位", "十位", "冠军", "亚军"};
  for (std::size_t k = 0; k < 12; ++k) req.rows[k].caption = captions[k];
  req.rows[9] = {true, "9", "2", "十位"};
  req.rows[10] = {true, "大小", "2", "冠军"};
  req.rows[11] = {true, "单双", "2", "亚军"};
  return req;
}

void BM_plan_request_heaviest(benchmark::State& state) {
  const planning::PlanRequest req = heaviest_request();
  std::size_t rows = 0;
  for (auto _ : state) {
    planning::PlanResult result = planning::plan_request(req);
    rows = result.rows.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
// The median is the figure to read; the minimum shows what a quiet machine gives.
BENCHMARK(BM_plan_request_heaviest)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(25)
    ->ComputeStatistics("min", [](const std::vector<double>& v) {
      return *std::min_element(v.begin(), v.end());
    });

}  // namespace

BENCHMARK_MAIN();
