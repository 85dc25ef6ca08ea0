#include "ratio.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace orv::bench {
namespace {

struct Ratio {
  std::string figure, reference;
  double target;
};

std::vector<Ratio>& Ratios() {
  static std::vector<Ratio> r;
  return r;
}

// Console output as usual, plus the real time per iteration of every run.
// With --benchmark_repetitions a benchmark's repetitions are kept under its
// name without the repeats part, and its time is their median (interleaved by
// --benchmark_enable_random_interleaving, a figure and its reference then
// meet the same moments of a busy machine).
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal.
  RecordingReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      benchmark::BenchmarkName name = run.run_name;
      name.repetitions.clear();
      times[name.str()].push_back(run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit));
    }
  }
  // Seconds per iteration: the median of the repetitions; 0 for none.
  double Time(const std::string& name) const {
    auto found = times.find(name);
    if (found == times.end()) return 0;
    std::vector<double> t = found->second;
    std::sort(t.begin(), t.end());
    const size_t n = t.size();
    return n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
  }

 private:
  std::map<std::string, std::vector<double>> times;
};

void BM_FrameMemcpy(benchmark::State& state) {
  std::vector<unsigned char> src(kFrameMemcpyBytes, 0x40), dst(kFrameMemcpyBytes);
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), kFrameMemcpyBytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameMemcpyBytes));
}

}  // namespace

bool AddRatio(const char* figure, const char* reference, double target) {
  static bool memcpyRegistered = false;
  if (!memcpyRegistered && strcmp(reference, kFrameMemcpyName) == 0) {
    benchmark::RegisterBenchmark(kFrameMemcpyName, BM_FrameMemcpy);
    memcpyRegistered = true;
  }
  Ratios().push_back({figure, reference, target});
  return true;
}

}  // namespace orv::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  orv::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  fflush(stdout);
  benchmark::Shutdown();

  int missed = 0;
  for (const auto& r : orv::bench::Ratios()) {
    const double figure = reporter.Time(r.figure), reference = reporter.Time(r.reference);
    if (figure <= 0 || reference <= 0) continue;
    const double ratio = figure / reference;
    const bool met = ratio <= r.target;
    if (!met) ++missed;
    printf("ratio %-40s / %-28s = %8.4g  (target <= %g) %s\n", r.figure.c_str(), r.reference.c_str(), ratio,
           r.target, met ? "met" : "MISSED");
  }
  return 0;
}
