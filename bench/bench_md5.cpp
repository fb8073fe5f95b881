// The digest of a 64-character text by nvo_md5 beside OpenSSL's MD5 of the same bytes; prints
// the ratio of the two times at the end of the run.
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

// Console output as usual, keeping each benchmark's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        ns_per_call[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ns_per_call;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ours = reporter.ns_per_call.find("BM_uf_md5");
  const auto openssl = reporter.ns_per_call.find("BM_openssl_md5");
  if (ours != reporter.ns_per_call.end() && openssl != reporter.ns_per_call.end() &&
      openssl->second > 0)
    std::printf("uf_md5 / OpenSSL MD5 on %zu characters: %.2fx\n", kText->size(),
                ours->second / openssl->second);
  benchmark::Shutdown();
}
