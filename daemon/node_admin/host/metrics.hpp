#pragma once
// The host metrics: one sample of the machine every 10 seconds by a task on the daemon's loop
// (the files read on the blocking pool), the last hour of them in a ring, the host load figure
// recomputed after each sample, and the ring saved to host-metrics.json once a minute so that a
// restarted daemon keeps its history.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/node_admin/host/cpu_samples.hpp"
#include "protocol/node/node_metrics.hpp"
#include "util/clock.hpp"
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

// What ends a sampler task: once stopped, the task returns from wherever it waits. The task
// rests on a timer of its own loop, which this holds only weakly and stops by cancelling it on
// the timer's executor: the loop owns the resting task, so a stop after the loop is gone (its
// waits destroyed with it) finds no timer and touches nothing of the loop.
class SamplerStop {
 public:
  void stop();
  bool stopped() const;
  // Waits on `timer` (set to its deadline already) until it fires or the sampler is stopped;
  // at once when it is stopped already. Called on the timer's executor.
  boost::asio::awaitable<void> rest_on(const std::shared_ptr<wendro::Timer>& timer);

 private:
  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::weak_ptr<wendro::Timer> resting_;
};

// The sampler task's body: a sample every `interval` until `stop` is stopped, each reading of
// the machine and each save of the ring on `blocking`.
boost::asio::awaitable<void> run_host_metrics_sampler(std::shared_ptr<HostMetrics> metrics, std::chrono::milliseconds interval,
                                                      boost::asio::thread_pool& blocking, std::shared_ptr<SamplerStop> stop);

// The owner of a sampler task; the task ends when its owner does.
class HostSamplerTask {
 public:
  HostSamplerTask() = default;
  explicit HostSamplerTask(std::shared_ptr<SamplerStop> stop) : stop_(std::move(stop)) {}
  HostSamplerTask(HostSamplerTask&&) = default;
  HostSamplerTask& operator=(HostSamplerTask&& other) noexcept {
    if (this != &other) {
      end();
      stop_ = std::move(other.stop_);
    }
    return *this;
  }
  ~HostSamplerTask() { end(); }

 private:
  void end() {
    if (stop_) stop_->stop();
  }
  std::shared_ptr<SamplerStop> stop_;
};

// Starts the sampler task on `loop`; `blocking` outlives it.
HostSamplerTask spawn_host_metrics_sampler(const boost::asio::any_io_executor& loop, boost::asio::thread_pool& blocking,
                                           std::shared_ptr<HostMetrics> metrics,
                                           std::chrono::milliseconds interval = kSampleInterval);

}  // namespace wendro::daemon::node_admin
