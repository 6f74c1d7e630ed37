/*
 * Serves the daemon's figures as Prometheus text. On each request the handler polls its sources
 * into a plain set of figures, and a separate function turns those into text without touching a
 * clock or a source. Optional groups, such as the host sample and the trimmed output, are left out
 * entirely when they have no data, so a scraper sees them as absent and not as zero.
 */
#include "daemon/server/http/routes/metrics_route.hpp"

#include <cmath>
#include <iterator>

#include <fmt/format.h>

namespace wendro::daemon::server {

namespace {

constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

// Takes the sample line ready made, so that a caller can put labels on it; gauge_value covers the
// case without labels.
void gauge(std::string& out, std::string_view name, std::string_view help, std::string_view sample) {
  fmt::format_to(std::back_inserter(out), "# HELP {} {}\n# TYPE {} gauge\n{}\n", name, help, name, sample);
}

template <class T>
void gauge_value(std::string& out, std::string_view name, std::string_view help, T value) {
  gauge(out, name, help, fmt::format("{} {}", name, value));
}

// For totals that only grow; the TYPE line tells Prometheus to treat a drop as a restart.
template <class T>
void counter_value(std::string& out, std::string_view name, std::string_view help, T value) {
  fmt::format_to(std::back_inserter(out), "# HELP {} {}\n# TYPE {} counter\n{} {}\n", name, help, name, name, value);
}

// A figure the sampler could not take is written as Prometheus reads it, never as "inf".
std::string number(double v) { return std::isfinite(v) ? fmt::format("{}", v) : std::string("NaN"); }

// Values that may be non-finite or fractional go through number() first and arrive as text, while
// whole counts are formatted directly.
void append_host(std::string& out, const NodeMetricsSample& h, std::uint32_t load) {
  gauge_value(out, "wendro_host_cpu_percent", "Processor use of the host over the last sample interval, in percent.",
              number(h.cpu_pct));
  gauge_value(out, "wendro_host_memory_used_bytes", "Host memory in use, in bytes.", h.mem_used);
  gauge_value(out, "wendro_host_memory_total_bytes", "Host physical memory, in bytes.", h.mem_total);
  gauge_value(out, "wendro_host_swap_used_bytes", "Host swap in use, in bytes.", h.swap_used);
  gauge_value(out, "wendro_host_swap_total_bytes", "Host swap size, in bytes.", h.swap_total);
  gauge_value(out, "wendro_host_network_receive_bytes_per_second", "Bytes received on all interfaces per second.",
              number(h.net_rx_bps));
  gauge_value(out, "wendro_host_network_transmit_bytes_per_second", "Bytes sent on all interfaces per second.",
              number(h.net_tx_bps));
  gauge_value(out, "wendro_host_disk_used_bytes", "Space used on the host's disks, in bytes.", h.disk_used);
  gauge_value(out, "wendro_host_disk_total_bytes", "Size of the host's disks, in bytes.", h.disk_total);
  gauge_value(out, "wendro_host_logical_cpus", "Processors available to the daemon.", h.logical_cpu_count);
  // The load comes in thousandths, so 250 is written as 0.25.
  gauge_value(out, "wendro_host_load_ratio", "Host load figure, from 0 to 1.", number(load / 1000.0));
  // Dividing as a double keeps the milliseconds: 1700000000500 becomes 1700000000.5.
  gauge_value(out, "wendro_host_sample_timestamp_seconds", "When the host sample was taken, in Unix seconds.",
              number(double(h.at.unix_ms()) / 1000.0));
}

}  // namespace

std::string metrics_text(const MetricsFigures& f) {
  std::string out;
  // Only a starting size to save early reallocations; the text may grow beyond it.
  out.reserve(2048);
  gauge_value(out, "wendro_daemon_uptime_seconds", "Time since daemon started, in seconds.", f.uptime_seconds);
  gauge_value(out, "wendro_sessions_total", "Total number of live sessions.", f.sessions);
  gauge_value(out, "wendro_cluster_peers_connected", "Number of connected cluster peers.", f.peers);
  gauge_value(out, "wendro_cluster_is_leader", "Whether this node is the cluster leader (1) or follower (0).", 1);
  gauge_value(out, "wendro_daemon_draining",
              "Whether the daemon is currently draining (1) or accepting connections (0).", f.draining ? 1 : 0);
  // The version is text and a sample's value must be a number, so it travels as a label on a
  // constant 1.
  gauge(out, "wendro_daemon_info", "Daemon version information.",
        fmt::format("wendro_daemon_info{{version=\"{}\"}} 1", WENDRO_VERSION));
  // The pair holds rows first and bytes second, and both counters appear or are missing together.
  if (f.trimmed_output) {
    counter_value(out, "wendro_session_output_trimmed_rows_total",
                  "Stored terminal output rows removed as the oldest past their session's history bound.",
                  f.trimmed_output->first);
    counter_value(out, "wendro_session_output_trimmed_bytes_total",
                  "Bytes of stored terminal output removed as the oldest past their session's history bound.",
                  f.trimmed_output->second);
  }
  // The load figure is written only along with a host sample; without one it is dropped.
  if (f.host) append_host(out, *f.host, f.host_load);
  write_hop_metrics(out, f.hops);
  return out;
}

Handler metrics_route(MetricsSources sources) {
  // Copies of the handler share this one constant set of sources instead of each copying the
  // callbacks.
  auto shared = std::make_shared<const MetricsSources>(std::move(sources));
  return [shared](const Request& req, const Params&) -> boost::asio::awaitable<Response> {
    const auto& s = *shared;
    MetricsFigures f;
    // The clock is used without a check, so it must be set; the callbacks below are optional.
    const auto elapsed = s.clock->now_steady() - s.started;
    // A start time ahead of the clock gives 0, since a negative count cast to unsigned would
    // become a huge uptime. Part seconds are cut off, so 59.9 s reads as 59.
    f.uptime_seconds = elapsed.count() > 0
                           ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count())
                           : 0;
    // A source that is not set leaves its figure at the default, so a partly wired daemon can
    // still be scraped.
    if (s.live_sessions) f.sessions = s.live_sessions();
    if (s.peers_connected) f.peers = s.peers_connected();
    // Relaxed order is enough because the flag is only reported and no other data is read on the
    // strength of it.
    f.draining = s.draining && s.draining->load(std::memory_order_relaxed);
    if (s.host_sample) f.host = s.host_sample();
    if (s.host_load) f.host_load = s.host_load();
    if (s.hop_stats) f.hops = s.hop_stats();
    if (s.trimmed_output) f.trimmed_output = s.trimmed_output();
    co_return Response::text(req, 200, kContentType, metrics_text(f));
  };
}

}  // namespace wendro::daemon::server
