#pragma once
// What a cluster node tells its peers about itself while it runs: the version of the
// command-line client installed beside it (when it changes) and its newest host metrics with the
// size of its data folder (at most every 30 seconds). One task, a pass every 10 seconds, the first 10 seconds after the start.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "cluster/node/cluster_node.hpp"
#include "daemon/node_update/colocated_cli.hpp"
#include "daemon/startup/server_state.hpp"
#include "util/clock.hpp"

namespace wendro::daemon {

inline constexpr std::chrono::seconds kStatusPass{10};
inline constexpr std::uint64_t kCliProbeEveryPasses = 6;
inline constexpr std::chrono::seconds kMetricsAnnounceGap{30};

// What the task carries from pass to pass.
struct NodeStatusState {
  std::uint64_t tick = 0;
  std::optional<node_update::CliProbe> probe;  // the previous probe
  std::optional<std::string> cli_version;      // the version this node reports
  std::optional<std::string> announced;        // the last version told to the peers
  std::optional<Clock::SteadyTime> last_metrics;
};

// The client is probed on every pass while no version is known, else once a minute.
bool cli_probe_due(const NodeStatusState& state);
// Takes a probe's outcome: a new probe is kept, and its version when it printed one.
void take_cli_probe(NodeStatusState& state, const node_update::CliProbeResult& result);
// The version to announce now, once per change; recorded as announced.
std::optional<std::string> cli_version_to_announce(NodeStatusState& state);
// Whether the metrics go to the peers at `now` (none within 30 s of the last); recorded when so.
bool metrics_announce_due(NodeStatusState& state, Clock::SteadyTime now);

// The client's version, without running it again when its file did not change. Blocking.
node_update::CliProbeResult probe_cli_version(const std::optional<node_update::CliProbe>& previous);

// The task body; it ends when the node stops or the daemon's state is gone.
boost::asio::awaitable<void> node_status_announcer(std::weak_ptr<ServerState> state, std::shared_ptr<cluster::ClusterNode> node,
                                                   std::filesystem::path data_dir);

}  // namespace wendro::daemon
