/*
 * Samples the machine on a timer, keeps the samples in a ring guarded by a mutex, and works out
 * averages and a load figure from it. The sampler task turns two successive counter readings into
 * a sample, hands it to `add_sample`, and after every sixth has the ring written to disk. Readers
 * take copies under the same mutex, or read the atomic load without it. Stopping goes through
 * `SamplerStop`, shared by the task and its owner, which cuts short the current rest.
 * `load_host_metrics` makes the state that the sampler then fills.
 */
#include "daemon/node_admin/host/metrics.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "daemon/core/spawn_logged.hpp"
#include "protocol/rec/rec.hpp"
#include "util/clock.hpp"
#include "util/host/host_readings.hpp"
#include "util/json/parser.hpp"
#include "util/log/log.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::node_admin {

namespace fs = std::filesystem;

namespace {

const log::Log& metrics_log() {
  static const log::Log l("wendro_daemon::host_metrics");
  return l;
}

// A total of zero, as on a host without swap, gives 0 and not a NaN that would spread into the
// averages.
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

// The pressures come from the newest sample alone, so a sudden one shows at once, while the
// averages move slowly. A pressure of 12 with averages of 40.26, 30 and 0 gives 40.26 percent,
// returned as 403.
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
  // One NaN sample makes its whole average NaN; that average is passed over so that the others
  // still count.
  for (double v : {cpu / n, mem / n, swap / n})
    if (!std::isnan(v)) load = std::max(load, v);
  const double figure = std::round(std::min(100.0, std::max(0.0, load)) * 10.0);
  return std::isnan(figure) ? 0 : static_cast<std::uint32_t>(figure);
}

std::vector<NodeMetricsSample> host_metrics_snapshot(const HostMetrics& metrics) { return metrics.snapshot(); }

// One lock covers the whole pass, so the newest sample, the averages and the count describe the
// same ring. Percentages are averaged sample by sample: 2 of 4 bytes used, then 6 of 8, give 50
// and 75, so 62.5.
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

void add_sample(HostMetrics& metrics, NodeMetricsSample sample) {
  std::lock_guard lock(metrics.mutex);
  while (metrics.ring.size() >= kRingSamples) metrics.ring.pop_front();
  metrics.ring.push_back(std::move(sample));
  // Computed under the lock, so that the stored load belongs to the ring just changed and two
  // callers can't store theirs out of order.
  metrics.load.store(host_load_figure(metrics.ring));
}

// Failures still give a usable state: no folder means an empty ring that is never saved, and a
// missing or unreadable file an empty ring that later saves write out. No lock is needed, as
// nobody else has the pointer yet.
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
  const auto hour_ago = Timestamp::now().seconds() - 3600;
  for (auto& s : *samples)
    if (s.at.seconds() >= hour_ago) metrics->ring.push_back(std::move(s));
  while (metrics->ring.size() > kRingSamples) metrics->ring.pop_front();
  metrics->load.store(host_load_figure(metrics->ring));
  return metrics;
}

// The snapshot holds the lock only while copying, so a slow disk doesn't hold up those who use the
// ring. Having no file to write to counts as success.
Result<void> save_host_metrics(const HostMetrics& metrics) {
  if (metrics.history_file.empty()) return {};
  const std::string text = rec::to_json(metrics.snapshot());
  fs::path tmp = metrics.history_file;
  // "host-metrics.json" becomes "host-metrics.json.tmp" in the same folder, so the rename replaces
  // the old history in one step.
  tmp.replace_extension("json.tmp");
  {
    std::ofstream out(tmp, std::ios::trunc | std::ios::binary);
    out << text;
    // Flushed before the check, since a full disk may show only when the buffered text is written
    // out.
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

namespace {

// Waits `d`; false once the sampler is stopped (at once, however long was left).
boost::asio::awaitable<bool> rest(SamplerStop& stop, std::chrono::milliseconds d) {
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  auto timer = std::make_shared<wendro::Timer>(executor, Clock::real().now_steady() + d);
  co_await stop.rest_on(timer);
  co_return !stop.stopped();
}

struct Readings {
  host::CpuTimes cpu;
  host::NetCounters net;
  host::MemoryFigures mem;
  host::DiskFigures disks;
};

}  // namespace

boost::asio::awaitable<void> run_host_metrics_sampler(std::shared_ptr<HostMetrics> metrics, std::chrono::milliseconds interval,
                                                      boost::asio::thread_pool& blocking, std::shared_ptr<SamplerStop> stop) {
  // Only the counters are read here: processor and network figures are running totals, so the
  // first sample needs an earlier reading to be compared with.
  auto first = [] { return Readings{.cpu = host::read_cpu_times(), .net = host::read_net_counters(), .mem = {}, .disks = {}}; };
  auto before = co_await run_blocking(blocking, first);
  auto cpu = before.cpu;
  auto net = before.net;
  if (!co_await rest(*stop, std::chrono::milliseconds(200))) co_return;
  const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  const auto logical = static_cast<std::uint32_t>(cpus > 0 ? cpus : 1);
  const double seconds = std::chrono::duration<double>(kSampleInterval).count();
  auto read = [] {
    return Readings{.cpu = host::read_cpu_times(), .net = host::read_net_counters(), .mem = host::read_memory(),
                    .disks = host::read_disks()};
  };
  auto save = [&metrics] { return save_host_metrics(*metrics); };
  for (std::uint64_t count = 1; co_await rest(*stop, interval); ++count) {
    const auto now = co_await run_blocking(blocking, read);
    const auto& mem = now.mem;
    NodeMetricsSample s;
    s.at = Timestamp::now();
    s.cpu_pct = host::cpu_percent(cpu, now.cpu);
    s.mem_total = mem.mem_total;
    // Kept at 0 when more is available than the total, where the unsigned difference would wrap to
    // a huge number.
    s.mem_used = mem.mem_total > mem.mem_available ? mem.mem_total - mem.mem_available : 0;
    s.swap_total = mem.swap_total;
    s.swap_used = mem.swap_total > mem.swap_free ? mem.swap_total - mem.swap_free : 0;
    // The nominal interval, as the figures are read as per-10-seconds rates.
    s.net_rx_bps = now.net.rx >= net.rx ? double(now.net.rx - net.rx) / seconds : 0;
    // A counter that went backwards, as after a reset, gives 0 for this round; going from
    // 1,000,000 to 6,000,000 gives 500,000.
    s.net_tx_bps = now.net.tx >= net.tx ? double(now.net.tx - net.tx) / seconds : 0;
    s.disk_used = now.disks.used;
    s.disk_total = now.disks.total;
    s.logical_cpu_count = logical;
    cpu = now.cpu;
    net = now.net;
    add_sample(*metrics, std::move(s));
    // `count` starts at 1, so saves follow samples 6, 12 and so on: once a minute at the 10 second
    // interval. A failed save is logged and tried again six samples later.
    if (count % 6 == 0) {
      auto saved = co_await run_blocking(blocking, save);
      if (!saved) metrics_log().warn("failed to save host metrics history", {log::kv("error", saved.error().to_string())});
    }
  }
}

// Swapping the timer out makes a second stop find none. The cancel is posted to the timer's
// executor, because a timer must not be used by two threads at once.
void SamplerStop::stop() {
  std::weak_ptr<wendro::Timer> resting;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    resting.swap(resting_);
  }
  auto timer = resting.lock();
  if (!timer) return;
  auto ex = timer->get_executor();
  boost::asio::post(ex, [timer = std::move(timer)] { timer->cancel(); });
}

bool SamplerStop::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

boost::asio::awaitable<void> SamplerStop::rest_on(const std::shared_ptr<wendro::Timer>& timer) {
  // The wait begins under the lock, before a stop can see the timer: a stop either comes first
  // (and the rest ends at once) or cancels a wait that is already pending.
  auto initiate = [this, timer](auto handler) {
    auto ex = boost::asio::get_associated_executor(handler, timer->get_executor());
    std::unique_lock lock(mutex_);
    if (stopped_) {
      lock.unlock();
      boost::asio::post(ex, std::move(handler));
      return;
    }
    // The handler drops the error code, so a cancel resumes the coroutine just as expiry does, and
    // `rest` tells them apart by `stopped()`.
    timer->async_wait(boost::asio::bind_executor(
        ex, [handler = std::move(handler)](const boost::system::error_code&) mutable { std::move(handler)(); }));
    resting_ = timer;
  };
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(initiate,
                                                                                    boost::asio::use_awaitable);
}

// Dropping the returned task stops the sampler, so the caller has to keep it for as long as
// samples are wanted.
HostSamplerTask spawn_host_metrics_sampler(const boost::asio::any_io_executor& loop, boost::asio::thread_pool& blocking,
                                           std::shared_ptr<HostMetrics> metrics, std::chrono::milliseconds interval) {
  auto stop = std::make_shared<SamplerStop>();
  spawn_logged(loop, "host metrics sampler", run_host_metrics_sampler(std::move(metrics), interval, blocking, stop));
  return HostSamplerTask(std::move(stop));
}

}  // namespace wendro::daemon::node_admin
