#pragma once

// How the round-trip benchmarks count: one call per repetition, reported as the median and the
// 95th percentile of all repetitions, in wall-clock microseconds.

#include <algorithm>
#include <vector>

#include <benchmark/benchmark.h>

namespace brenlo::bench {

inline double percentile95(const std::vector<double>& values) {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(0.95 * static_cast<double>(sorted.size())))];
}

inline void perCall(benchmark::internal::Benchmark* b, int calls) {
    b->Iterations(1)
        ->Repetitions(calls)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("p95", percentile95)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace brenlo::bench
