#include "daemon/server/metrics_route.hpp"

#include <iterator>

#include <fmt/format.h>

namespace wendro::daemon::server {

namespace {

constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

void gauge(std::string& out, std::string_view name, std::string_view help, std::string_view sample) {
  fmt::format_to(std::back_inserter(out), "# HELP {} {}\n# TYPE {} gauge\n{}\n", name, help, name, sample);
}

template <class T>
void gauge_value(std::string& out, std::string_view name, std::string_view help, T value) {
  gauge(out, name, help, fmt::format("{} {}", name, value));
}

}  // namespace

std::string metrics_text(const MetricsFigures& f) {
  std::string out;
  out.reserve(2048);
  gauge_value(out, "wendro_daemon_uptime_seconds", "Time since daemon started, in seconds.", f.uptime_seconds);
  gauge_value(out, "wendro_sessions_total", "Total number of live sessions.", f.sessions);
  gauge_value(out, "wendro_cluster_peers_connected", "Number of connected cluster peers.", f.peers);
  gauge_value(out, "wendro_cluster_is_leader", "Whether this node is the cluster leader (1) or follower (0).", 1);
  gauge_value(out, "wendro_daemon_draining",
              "Whether the daemon is currently draining (1) or accepting connections (0).", f.draining ? 1 : 0);
  gauge(out, "wendro_daemon_info", "Daemon version information.",
        fmt::format("wendro_daemon_info{{version=\"{}\"}} 1", WENDRO_VERSION));
  return out;
}

Handler metrics_route(MetricsSources sources) {
  auto shared = std::make_shared<const MetricsSources>(std::move(sources));
  return [shared](const Request& req, const Params&) -> boost::asio::awaitable<Response> {
    const auto& s = *shared;
    MetricsFigures f;
    const auto elapsed = s.clock->now_steady() - s.started;
    f.uptime_seconds = elapsed.count() > 0
                           ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count())
                           : 0;
    if (s.live_sessions) f.sessions = s.live_sessions();
    if (s.peers_connected) f.peers = s.peers_connected();
    f.draining = s.draining && s.draining->load(std::memory_order_relaxed);
    co_return Response::text(req, 200, kContentType, metrics_text(f));
  };
}

}  // namespace wendro::daemon::server
