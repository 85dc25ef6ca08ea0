// Benchmarks that report their figure against a reference measured in the same
// run. A program registers (figure, reference, target) triples; the shared main
// runs every benchmark and then prints each ratio of real times with its target.
#pragma once

#include <benchmark/benchmark.h>

namespace orvbench {

// Registers a ratio; names are benchmark names as printed (without the /args
// part unless the benchmark has arguments). Returns true so it can initialise a static.
bool AddRatio(const char* figure, const char* reference, double target);

}  // namespace orvbench

#define ORV_BENCH_CAT2(a, b) a##b
#define ORV_BENCH_CAT(a, b) ORV_BENCH_CAT2(a, b)
#define ORV_RATIO(figure, reference, target) \
  static const bool ORV_BENCH_CAT(orv_ratio_, __LINE__) = ::orvbench::AddRatio(figure, reference, target)
