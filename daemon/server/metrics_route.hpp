#pragma once
// "/metrics": a small health report in the Prometheus text format (version 0.0.4): uptime, live
// sessions, linked cluster peers, the leader flag (every node leads: no leader is elected),
// draining, and the version. The route's token check is put in front of it by the caller.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "daemon/server/router.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::server {

struct MetricsSources {
  wendro::Clock* clock = &wendro::Clock::real();
  wendro::Clock::SteadyTime started;
  std::function<std::size_t()> live_sessions;    // empty: none
  std::function<std::size_t()> peers_connected;  // empty: not in a cluster
  std::shared_ptr<std::atomic<bool>> draining;   // null: never draining
};

struct MetricsFigures {
  std::uint64_t uptime_seconds = 0;
  std::size_t sessions = 0;
  std::size_t peers = 0;
  bool draining = false;
};

// The body: the six families in their order, each with its help and type lines.
std::string metrics_text(const MetricsFigures& figures);

Handler metrics_route(MetricsSources sources);

}  // namespace wendro::daemon::server
