// The digest of a 64-character text by nvo_md5 beside OpenSSL's MD5 of the same bytes; prints
// the ratio of the two median times at the end of the run.
#define OPENSSL_SUPPRESS_DEPRECATED  // MD5() is OpenSSL's leanest one-shot MD5
#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/nvo_md5.h"

namespace {

const rt::Text kText = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void BM_uf_md5(benchmark::State& state) {
  const nvo_md5 md5;
  for (auto _ : state) benchmark::DoNotOptimize(md5.uf_md5(kText));
}
BENCHMARK(BM_uf_md5);

void BM_openssl_md5(benchmark::State& state) {
  unsigned char md[MD5_DIGEST_LENGTH];
  for (auto _ : state) {
    MD5(reinterpret_cast<const unsigned char*>(kText->data()), kText->size(), md);
    benchmark::DoNotOptimize(md);
  }
}
BENCHMARK(BM_openssl_md5);

// Hands every call on to the reporter --benchmark_format chose, keeping each benchmark's time
// per call: the median of its repetitions, or its one run when it ran once. The median aggregate
// reaches the reporter whatever the *_aggregates_only flags say, so the ratio never depends on
// them.
class RatioReporter : public benchmark::BenchmarkReporter {
 public:
  explicit RatioReporter(benchmark::BenchmarkReporter* shown) : shown_(shown) {}

  bool ReportContext(const Context& context) override { return shown_->ReportContext(context); }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      Time& time = ns_per_call[run.run_name.function_name];
      if (!run.error_occurred && (median || (run.run_type == Run::RT_Iteration && !time.median)))
        time = {run.GetAdjustedRealTime(), median};
    }
    shown_->ReportRuns(runs);
  }
  void Finalize() override { shown_->Finalize(); }

  struct Time {
    double ns = 0;
    bool median = false;
  };
  std::map<std::string, Time> ns_per_call;

 private:
  benchmark::BenchmarkReporter* shown_;  // the library's own, which it keeps
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::BenchmarkReporter* shown = benchmark::CreateDefaultDisplayReporter();
  RatioReporter reporter(shown);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.ns_per_call["BM_uf_md5"].ns;
  const double openssl = reporter.ns_per_call["BM_openssl_md5"].ns;
  if (ours > 0 && openssl > 0) {
    // Under the table on the console; to stderr when stdout carries JSON or CSV.
    std::FILE* out = dynamic_cast<benchmark::ConsoleReporter*>(shown) ? stdout : stderr;
    std::fprintf(out, "uf_md5 / OpenSSL MD5 on %zu characters: %.2fx\n", kText->size(),
                 ours / openssl);
  }
  benchmark::Shutdown();
}
