/*
 * Assembles the time tracking services from the database, the plugin registry, the configuration
 * and the cluster, then starts their sync loop. Changes leave by two callbacks, one to the local
 * event channel and one to the cluster's replicator. Both hold their target weakly and do nothing
 * once it is gone. The node id and the callbacks are set before the loop starts.
 */
#include "daemon/startup/wiring/services/time_tracking.hpp"

#include <boost/asio/strand.hpp>

#include "cluster/node/cluster_node.hpp"
#include "cluster/replication/replicator.hpp"
#include "daemon/plugins/registry.hpp"
#include "daemon/startup/config.hpp"
#include "daemon/startup/server_state.hpp"
#include "daemon/startup/services.hpp"
#include "daemon/time_tracking/service.hpp"
#include "daemon/time_tracking/sync/loop.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::daemon {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> gossip_change(std::weak_ptr<cluster::ClusterNode> weak, PeerMessage change) {
  // Locked inside the coroutine, so the node stays alive until the mutation has been applied.
  auto node = weak.lock();
  if (!node) co_return;
  co_await node->replicator().apply_local_mutation(std::move(change));
}

}  // namespace

std::shared_ptr<time_tracking::TimeServices> start_time_tracking(const asio::any_io_executor& executor, const ServerState& state) {
  std::function<void(const ServerMessage&)> publish;
  if (auto broadcasts = state.broadcasts) {
    std::weak_ptr<ServerBroadcasts> weak = broadcasts;
    publish = [weak](const ServerMessage& message) {
      if (auto live = weak.lock()) live->time_events.send(to_value(message));
    };
  }
  auto services = time_tracking::new_time_sync(state.db, state.plugins, std::move(publish));
  services->node_id = state.plugins ? state.plugins->node_id() : Uuid{};  // standalone: the nil id, as the plugins have
  if (state.config && state.config->loaded) {
    const auto& loaded = *state.config->loaded;
    // The configured cluster id wins over the one taken from the plugins above.
    if (loaded.cluster && loaded.cluster->node_id) services->node_id = *loaded.cluster->node_id;
    if (loaded.time_tracking && loaded.time_tracking->toggl_api_base)
      services->toggl_api_base = *loaded.time_tracking->toggl_api_base;
  }
  // On a standalone node the gossip callback stays empty.
  if (auto node = state.cluster_node) {
    std::weak_ptr<cluster::ClusterNode> weak = node;
    services->gossip = [weak](PeerMessage change) { return gossip_change(weak, std::move(change)); };
  }
  time_tracking::start_time_sync_loop(executor, services);
  return services;
}

}  // namespace wendro::daemon
