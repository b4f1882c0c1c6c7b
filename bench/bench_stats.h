// Summary figures of a series of latencies, as the benchmarks print them.
#pragma once

#include <algorithm>
#include <vector>

struct TLatencyStats {
  double P50 = 0, P99 = 0, Max = 0;
};

/// Median, 99th percentile and maximum of a non-empty series.
inline TLatencyStats LatencyStats(std::vector<double> aValues) {
  std::sort(aValues.begin(), aValues.end());
  auto at = [&](double aShare) {
    return aValues[std::min(aValues.size() - 1, size_t(aShare * double(aValues.size())))];
  };
  return {at(0.5), at(0.99), aValues.back()};
}
