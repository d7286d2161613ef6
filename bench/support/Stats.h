/*
 * Converts durations to microseconds and takes nearest-rank order statistics of round-trip
 * samples, summed up as median, 99th percentile, maximum and the count above 5 ms.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double microseconds(Clock::duration span) {
  return std::chrono::duration<double, std::micro>(span).count();
}

// The value below which `fraction` of the samples lie (nearest rank); 0 for no samples.
inline double percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  // Samples come by value, so sorting leaves the caller's vector untouched.
  std::sort(samples.begin(), samples.end());
  // For 201 samples and 0.99 the rank is round(0.99 × 200) = 198, the 199th smallest; min keeps
  // fractions above 1 on the last sample.
  const auto rank =
      static_cast<std::size_t>(std::lround(fraction * static_cast<double>(samples.size() - 1)));
  return samples[std::min(rank, samples.size() - 1)];
}

inline double median(const std::vector<double>& samples) { return percentile(samples, 0.5); }

// Round-trip times in microseconds, summed up as one line.
struct Latencies {
  std::vector<double> samples;

  std::string summary() const {
    // Samples are in microseconds, so 5000 is the 5 ms named in the summary.
    const double slowLimit = 5000;
    std::size_t slow = 0;
    for (double sample : samples) slow += sample > slowLimit ? 1 : 0;
    char line[160];
    std::snprintf(line, sizeof line, "median %.1f us  p99 %.1f us  max %.1f us  above 5 ms %zu of %zu",
                  median(samples), percentile(samples, 0.99),
                  samples.empty() ? 0.0 : *std::max_element(samples.begin(), samples.end()), slow,
                  samples.size());
    return line;
  }
};

}  // namespace bench
