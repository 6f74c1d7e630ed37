#pragma once
// "/metrics": a small health report in the Prometheus text format (version 0.0.4): uptime, live
// sessions, linked cluster peers, the leader flag (every node leads: no leader is elected),
// draining, and the version; then the newest host metrics sample and the host load figure, once
// the sampler has taken one. The route's token check is put in front of it by the caller.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "daemon/server/http/routes/hop_metrics.hpp"
#include "daemon/server/http/routes/router.hpp"
#include "protocol/node/node_metrics.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::server {

struct MetricsSources {
  wendro::Clock* clock = &wendro::Clock::real();
  wendro::Clock::SteadyTime started;
  std::function<std::size_t()> live_sessions;    // empty: none
  std::function<std::size_t()> peers_connected;  // empty: not in a cluster
  std::shared_ptr<std::atomic<bool>> draining;   // null: never draining
  // The newest host sample and the load figure (tenths of a percent); empty: none.
  std::function<std::optional<NodeMetricsSample>()> host_sample;
  std::function<std::uint32_t()> host_load;
  // The terminal sessions' hop statistics; empty: none (the holders keep theirs to themselves).
  std::function<std::vector<SessionHops>()> hop_stats;
  // What the bound on terminal sessions' stored output has trimmed (rows, bytes); empty: none.
  std::function<std::pair<std::uint64_t, std::uint64_t>()> trimmed_output;
};

struct MetricsFigures {
  std::uint64_t uptime_seconds = 0;
  std::size_t sessions = 0;
  std::size_t peers = 0;
  bool draining = false;
  std::optional<NodeMetricsSample> host;
  std::uint32_t host_load = 0;
  std::vector<SessionHops> hops;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> trimmed_output;  // rows, bytes
};

// The body: the six families in their order, each with its help and type lines, then the stored
// output trimmed by its bound when there is a source of it, then the host families when there is a sample, then the terminal
// holders' hop families when there are any.
std::string metrics_text(const MetricsFigures& figures);

Handler metrics_route(MetricsSources sources);

}  // namespace wendro::daemon::server
