// Benchmarks that report their figure against a reference measured in the same
// run: a peer doing the same work, or a frame copy. A program registers
// (figure, reference, target) triples; the shared main runs every benchmark
// and then prints each ratio of real times with its target.
#pragma once

#include <benchmark/benchmark.h>
#include <stddef.h>

namespace orv::bench {

// BM_FrameMemcpy, a memcpy of one 1920x1080 RGB24 frame (6,220,800 bytes),
// the reference of figures that are mostly frame copies; a program runs it
// when one of its ratios names it.
constexpr const char* kFrameMemcpyName = "BM_FrameMemcpy";
constexpr size_t kFrameMemcpyBytes = size_t(1920) * 1080 * 3;

// Registers a ratio; names are benchmark names as printed (without the /args
// part unless the benchmark has arguments). Returns true so it can initialise a static.
bool AddRatio(const char* figure, const char* reference, double target);

}  // namespace orv::bench

#define ORV_BENCH_CAT2(a, b) a##b
#define ORV_BENCH_CAT(a, b) ORV_BENCH_CAT2(a, b)
#define ORV_RATIO(figure, reference, target) \
  static const bool ORV_BENCH_CAT(orv_ratio_, __LINE__) = ::orv::bench::AddRatio(figure, reference, target)
