/*
 * Runs one long-lived task that wakes every `kStatusPass`, probes the command-line client when
 * due, and broadcasts a changed version and fresh host metrics to the linked peers. The small
 * functions before the task decide what is due; they change only the `NodeStatusState` that the
 * task owns, so they need no lock. Probing and measuring the data folder go to the blocking pool.
 * Between passes the task holds only weak references, and it ends at the first pass that finds the
 * node or the server state gone.
 */
#include "daemon/startup/cluster/status_announcer.hpp"

#include "cluster/link/peer_transport.hpp"
#include "daemon/node_admin/host/metrics.hpp"
#include "daemon/node_admin/services.hpp"
#include "protocol/peer_message/announcements.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon {

namespace asio = boost::asio;
namespace pm = peer_message;

// The task raises `tick` before asking, so with a known version the probes fall on ticks 6, 12, 18
// and so on, 60 seconds apart at 10 seconds a pass.
bool cli_probe_due(const NodeStatusState& state) { return !state.cli_version || state.tick % kCliProbeEveryPasses == 0; }

// A probe that printed no version replaces the kept probe but leaves `cli_version` alone, so one
// failed run does not wipe the version already known.
void take_cli_probe(NodeStatusState& state, const node_update::CliProbeResult& result) {
  if (result.unchanged) return;
  state.probe = result.probe;
  if (result.probe.version) state.cli_version = result.probe.version;
}

// The version counts as announced before the broadcast is made. With "1.1" announced and "1.2"
// probed, this pass returns "1.2" and the next returns nothing.
std::optional<std::string> cli_version_to_announce(NodeStatusState& state) {
  if (!state.cli_version || state.cli_version == state.announced) return std::nullopt;
  state.announced = state.cli_version;
  return state.cli_version;
}

// The first call passes, as no time is recorded yet. After a send at second 10, the passes at 20
// and 30 are refused and the one at 40 goes through, since a gap of exactly 30 seconds is enough.
bool metrics_announce_due(NodeStatusState& state, Clock::SteadyTime now) {
  if (state.last_metrics && now - *state.last_metrics < kMetricsAnnounceGap) return false;
  state.last_metrics = now;
  return true;
}

node_update::CliProbeResult probe_cli_version(const std::optional<node_update::CliProbe>& previous) {
  return node_update::probe_cli_version_cached(true, previous);
}

asio::awaitable<void> node_status_announcer(std::weak_ptr<ServerState> weak, std::shared_ptr<cluster::ClusterNode> shared_node,
                                            std::filesystem::path data_dir) {
  NodeStatusState status;
  Clock* clock = &shared_node->clock();
  // Shared between the stop hook and this coroutine, because either one may outlive the other.
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  shared_node->on_stop([stopped] { stopped->store(true); });
  // Neither the node nor the daemon's state is held across the wait.
  std::weak_ptr<cluster::ClusterNode> weak_node = shared_node;
  // The parameter lives in the coroutine frame; without this reset the task itself would keep the
  // node alive for as long as it runs.
  shared_node.reset();
  for (;;) {
    // The first pass waits too: as the node starts, no peer is linked yet to hear it, and the
    // client's run and the folder's measure would compete with the start and the first joins.
    co_await clock->wait_for(kStatusPass);
    {
      // These strong references last for one pass and are dropped at the end of this block, before
      // the next wait. A stop is noticed only here, so the task may linger for up to one pass
      // after it.
      auto state = weak.lock();
      auto node = weak_node.lock();
      if (!state || !node || !state->blocking || stopped->load()) co_return;
      auto& pool = *state->blocking;
      ++status.tick;
      if (cli_probe_due(status)) {
        const auto previous = status.probe;
        auto probed = co_await run_blocking(pool, [&] { return probe_cli_version(previous); });
        take_cli_probe(status, probed);
      }
      if (auto version = cli_version_to_announce(status)) {
        PeerMessage announce = PeerMessage::make(pm::PeerCliVersionAnnounce{*version});
        co_await node->transport().broadcast_to_peers(std::move(announce));
      }
      const auto metrics = state->host_metrics;
      auto summary = metrics ? node_admin::host_metrics_summary(*metrics) : std::nullopt;
      // The summary is tested first: `metrics_announce_due` records the time when it says yes, so
      // calling it without a summary would use up the 30-second slot with nothing sent.
      if (summary && metrics_announce_due(status, clock->now_steady())) {
        auto storage = co_await run_blocking(pool, [&] { return node_admin::measure_storage(data_dir); });
        PeerMessage announce =
            PeerMessage::make(pm::PeerMetricsAnnounce{.metrics = std::move(*summary), .storage = std::move(storage)});
        co_await node->transport().broadcast_to_peers(std::move(announce));
      }
    }
  }
}

}  // namespace wendro::daemon
