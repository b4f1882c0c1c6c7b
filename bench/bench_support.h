// What the latency benchmarks share: the exchange's time stamps and the summary they print.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

/// An exchange time stamp, "2026-12-15T05:39:05.530392Z", as a point in time; the epoch when
/// the text is not one.
inline std::chrono::system_clock::time_point ParseExchangeTime(const std::string &aText) {
  std::tm tm{};
  int micro = 0;
  if (std::sscanf(aText.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &micro) < 6)
    return {};
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return std::chrono::system_clock::from_time_t(timegm(&tm)) + std::chrono::microseconds(micro);
}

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
