#pragma once
// The processor figures of the latest metrics samples, as the node's CPU check reads them.
// Header only, so that the checks can read samples without linking the sampler.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "protocol/node/node_metrics.hpp"

namespace wendro::daemon::node_admin {

// How many of the newest samples the CPU check averages.
inline constexpr std::size_t kCpuCheckSamples = 90;

// The latest `count` samples' processor pressure (where a sample has a finite one) and
// processor use (where finite), newest first: what a processor check averages, the use where
// no sample carries a pressure.
inline std::vector<float> recent_cpu_pressure(const std::vector<NodeMetricsSample>& samples, std::size_t count) {
  std::vector<float> out;
  const std::size_t n = std::min(count, samples.size());
  for (auto s = samples.rbegin(); s != samples.rbegin() + static_cast<std::ptrdiff_t>(n); ++s)
    if (s->cpu_pressure_pct && std::isfinite(*s->cpu_pressure_pct)) out.push_back(*s->cpu_pressure_pct);
  return out;
}

inline std::vector<float> recent_cpu_usage(const std::vector<NodeMetricsSample>& samples, std::size_t count) {
  std::vector<float> out;
  const std::size_t n = std::min(count, samples.size());
  for (auto s = samples.rbegin(); s != samples.rbegin() + static_cast<std::ptrdiff_t>(n); ++s)
    if (std::isfinite(s->cpu_pct)) out.push_back(s->cpu_pct);
  return out;
}

}  // namespace wendro::daemon::node_admin
