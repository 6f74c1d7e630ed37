/*
 * Samples processor, memory, swap, disk and network use in a loop, keeps the results in a bounded
 * ring and derives averages and one load figure from it. The sampler turns the difference between
 * two counter readings into a sample, adds it to the ring and after every sixth sample writes the
 * ring to disk. A mutex guards the ring between the sampler and its readers, while the load figure
 * is an atomic that can be read without the lock. Loading comes first, since it creates the shared
 * state the sampler fills and sets the path that saves use.
 */
#include "daemon/node_admin/host_metrics.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <sstream>

#include "protocol/rec/rec.hpp"
#include "util/host/host_readings.hpp"
#include "util/json/parser.hpp"
#include "util/log/log.hpp"

namespace wendro::daemon::node_admin {

namespace fs = std::filesystem;

namespace {

const log::Log& metrics_log() {
  static const log::Log l("wendro_daemon::host_metrics");
  return l;
}

// A total of 0, as on a machine without swap, counts as 0 percent instead of dividing by zero.
double pct(std::uint64_t used, std::uint64_t total) { return total == 0 ? 0.0 : 100.0 * double(used) / double(total); }

}  // namespace

std::optional<NodeMetricsSample> HostMetrics::newest() const {
  std::lock_guard lock(mutex);
  if (ring.empty()) return std::nullopt;
  return ring.back();
}

std::vector<NodeMetricsSample> HostMetrics::snapshot() const {
  std::lock_guard lock(mutex);
  return {ring.begin(), ring.end()};
}

// Takes no lock of its own: the caller must keep the ring still, as add_sample does by holding the
// mutex. With averages of 42.37 processor, 30 memory and 0 swap, and a highest pressure of 12, the
// load is 42.37 and the result 424.
std::uint32_t host_load_figure(const std::deque<NodeMetricsSample>& ring) {
  if (ring.empty()) return 0;
  double pressure = 0;
  const auto& last = ring.back();
  for (const auto& p : {last.cpu_pressure_pct, last.memory_pressure_pct, last.io_pressure_pct})
    if (p && std::isfinite(*p)) pressure = std::max(pressure, double(*p));
  double cpu = 0, mem = 0, swap = 0;
  for (const auto& s : ring) {
    cpu += s.cpu_pct;
    mem += pct(s.mem_used, s.mem_total);
    swap += pct(s.swap_used, s.swap_total);
  }
  const double n = double(ring.size());
  double load = pressure;
  // One NaN processor reading makes the whole processor average NaN; it is left out here and the
  // other figures decide.
  for (double v : {cpu / n, mem / n, swap / n})
    if (!std::isnan(v)) load = std::max(load, v);
  const double figure = std::round(std::min(100.0, std::max(0.0, load)) * 10.0);
  return std::isnan(figure) ? 0 : static_cast<std::uint32_t>(figure);
}

std::vector<NodeMetricsSample> host_metrics_snapshot(const HostMetrics& metrics) { return metrics.snapshot(); }

// Reads the ring under a single lock, so the newest sample and the averages describe the same
// state. Calling newest() or snapshot() in here would lock the mutex a second time.
std::optional<NodeMetricsSummary> host_metrics_summary(const HostMetrics& metrics) {
  std::lock_guard lock(metrics.mutex);
  if (metrics.ring.empty()) return std::nullopt;
  double cpu = 0, mem = 0, swap = 0, rx = 0, tx = 0;
  for (const auto& s : metrics.ring) {
    cpu += s.cpu_pct;
    mem += static_cast<float>(pct(s.mem_used, s.mem_total));
    swap += static_cast<float>(pct(s.swap_used, s.swap_total));
    rx += s.net_rx_bps;
    tx += s.net_tx_bps;
  }
  const double n = double(metrics.ring.size());
  return NodeMetricsSummary{.current = metrics.ring.back(),
                            .avg_cpu_pct = static_cast<float>(cpu / n),
                            .avg_mem_pct = static_cast<float>(mem / n),
                            .avg_swap_pct = static_cast<float>(swap / n),
                            .avg_net_rx_bps = rx / n,
                            .avg_net_tx_bps = tx / n,
                            .sample_count = static_cast<std::uint32_t>(metrics.ring.size())};
}

// The load figure is stored before the lock is released, so that two callers cannot leave the
// figure of an older ring behind.
void add_sample(HostMetrics& metrics, NodeMetricsSample sample) {
  std::lock_guard lock(metrics.mutex);
  while (metrics.ring.size() >= kRingSamples) metrics.ring.pop_front();
  metrics.ring.push_back(std::move(sample));
  metrics.load.store(host_load_figure(metrics.ring));
}

// A failure still gives usable state: an empty data_dir leaves history_file empty, which turns
// saving off, while a missing or unreadable file leaves the ring empty and the path set for later
// saves.
std::shared_ptr<HostMetrics> load_host_metrics(const fs::path& data_dir) {
  auto metrics = std::make_shared<HostMetrics>();
  if (data_dir.empty()) return metrics;
  metrics->history_file = data_dir / "host-metrics.json";
  std::ifstream in(metrics->history_file);
  if (!in) return metrics;
  std::stringstream text;
  text << in.rdbuf();
  auto samples = rec::read_text<std::vector<NodeMetricsSample>>(text.str());
  if (!samples) {
    metrics_log().warn("ignoring an unreadable host metrics history", {log::kv("error", samples.error().to_string())});
    return metrics;
  }
  // Samples are judged by their own time, so after two hours of downtime the ring starts empty.
  const auto hour_ago = Timestamp::now().seconds() - 3600;
  for (auto& s : *samples)
    if (s.at.seconds() >= hour_ago) metrics->ring.push_back(std::move(s));
  while (metrics->ring.size() > kRingSamples) metrics->ring.pop_front();
  metrics->load.store(host_load_figure(metrics->ring));
  return metrics;
}

// snapshot() holds the lock only while copying, so readers do not wait for the disk. The caller
// must not hold the mutex.
Result<void> save_host_metrics(const HostMetrics& metrics) {
  if (metrics.history_file.empty()) return {};
  const std::string text = rec::to_json(metrics.snapshot());
  fs::path tmp = metrics.history_file;
  // host-metrics.json becomes host-metrics.json.tmp in the same folder, which keeps the rename
  // within one folder.
  tmp.replace_extension("json.tmp");
  {
    std::ofstream out(tmp, std::ios::trunc | std::ios::binary);
    out << text;
    // Flushing brings a write error, such as a full disk, into the stream's state before the
    // rename could replace the previous history.
    out.flush();
    if (!out) return std::unexpected(Error("write failed").context("writing " + tmp.string()));
  }
  std::error_code ec;
  fs::rename(tmp, metrics.history_file, ec);
  if (ec)
    return std::unexpected(
        Error(ec.message()).context("renaming " + tmp.string() + " to " + metrics.history_file.string()));
  return {};
}

void run_host_metrics_sampler(const std::shared_ptr<HostMetrics>& metrics, std::chrono::milliseconds interval,
                              std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any wake;
  // True after a full wait, false once a stop is requested. The predicate never holds, so a
  // spurious wake-up does not shorten the wait.
  const auto sleep_for = [&](std::chrono::milliseconds d) {
    std::unique_lock lock(m);
    return !wake.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
  };
  // The first readings are only a baseline: processor and network figures need two readings to
  // compare.
  auto cpu = host::read_cpu_times();
  auto net = host::read_net_counters();
  if (!sleep_for(std::chrono::milliseconds(200))) return;
  const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  const auto logical = static_cast<std::uint32_t>(cpus > 0 ? cpus : 1);
  const double seconds = std::chrono::duration<double>(kSampleInterval).count();
  for (std::uint64_t count = 1; sleep_for(interval); ++count) {
    const auto cpu_now = host::read_cpu_times();
    const auto net_now = host::read_net_counters();
    const auto mem = host::read_memory();
    const auto disks = host::read_disks();
    NodeMetricsSample s;
    s.at = Timestamp::now();
    s.cpu_pct = host::cpu_percent(cpu, cpu_now);
    s.mem_total = mem.mem_total;
    // Available memory above the total gives 0 used rather than a wrapped difference; swap is
    // treated alike.
    s.mem_used = mem.mem_total > mem.mem_available ? mem.mem_total - mem.mem_available : 0;
    s.swap_total = mem.swap_total;
    s.swap_used = mem.swap_total > mem.swap_free ? mem.swap_total - mem.swap_free : 0;
    // The nominal interval, as the figures are read as per-10-seconds rates.
    s.net_rx_bps = net_now.rx >= net.rx ? double(net_now.rx - net.rx) / seconds : 0;
    // A counter lower than at the last reading, as after a reset, gives 0. Otherwise a rise from
    // 1000 to 51000 gives 5000.
    s.net_tx_bps = net_now.tx >= net.tx ? double(net_now.tx - net.tx) / seconds : 0;
    s.disk_used = disks.used;
    s.disk_total = disks.total;
    s.logical_cpu_count = logical;
    cpu = cpu_now;
    net = net_now;
    add_sample(*metrics, std::move(s));
    // A failed save is only logged; sampling goes on and the next attempt comes six samples later.
    if (count % 6 == 0)
      if (auto saved = save_host_metrics(*metrics); !saved)
        metrics_log().warn("failed to save host metrics history", {log::kv("error", saved.error().to_string())});
  }
}

// The thread holds its own reference to the metrics, so they outlive the caller's. Destroying the
// jthread requests the stop, which wakes the sampler's wait, and then joins.
std::jthread spawn_host_metrics_sampler(std::shared_ptr<HostMetrics> metrics, std::chrono::milliseconds interval) {
  return std::jthread([metrics = std::move(metrics), interval](std::stop_token stop) {
    ::pthread_setname_np(::pthread_self(), "wendro-metrics");
    run_host_metrics_sampler(metrics, interval, std::move(stop));
  });
}

}  // namespace wendro::daemon::node_admin
