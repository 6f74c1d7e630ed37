#pragma once
// The host metrics: one sample of the machine every 10 seconds on a thread of its own, the
// last hour of them in a ring, the host load figure recomputed after each sample, and the ring
// saved to host-metrics.json once a minute so that a restarted daemon keeps its history.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "protocol/node/node_metrics.hpp"
#include "util/error.hpp"

namespace wendro::daemon::node_admin {

inline constexpr std::size_t kRingSamples = 360;
inline constexpr std::chrono::seconds kSampleInterval{10};

struct HostMetrics {
  std::filesystem::path history_file;  // empty: never saved
  mutable std::mutex mutex;
  std::deque<NodeMetricsSample> ring;  // oldest first
  std::atomic<std::uint32_t> load{0};  // tenths of a percent, 0..1000

  std::optional<NodeMetricsSample> newest() const;
  std::vector<NodeMetricsSample> snapshot() const;
};

// The host load figure of a ring (tenths of a percent): the largest of the newest sample's
// pressures and the ring's average processor, memory and swap percentages, kept to 0..100.
std::uint32_t host_load_figure(const std::deque<NodeMetricsSample>& ring);

// A copy of the ring, oldest first.
std::vector<NodeMetricsSample> host_metrics_snapshot(const HostMetrics& metrics);
// The newest sample and the ring's averages; none while the ring is empty.
std::optional<NodeMetricsSummary> host_metrics_summary(const HostMetrics& metrics);

// Appends, dropping the oldest beyond the ring's size, and stores the load figure.
void add_sample(HostMetrics& metrics, NodeMetricsSample sample);

// The shared state, with the history file's samples of the last hour (at most the ring's
// size, the newest) when it can be read.
std::shared_ptr<HostMetrics> load_host_metrics(const std::filesystem::path& data_dir);
// Writes the ring to the history file through a temporary file beside it.
Result<void> save_host_metrics(const HostMetrics& metrics);

// The sampler thread's body: a sample every `interval` until `stop` is requested.
void run_host_metrics_sampler(const std::shared_ptr<HostMetrics>& metrics, std::chrono::milliseconds interval,
                              std::stop_token stop);
// The sampler thread ("wendro-metrics"); it ends when stopped (the thread object's end).
std::jthread spawn_host_metrics_sampler(std::shared_ptr<HostMetrics> metrics,
                                        std::chrono::milliseconds interval = kSampleInterval);

}  // namespace wendro::daemon::node_admin
