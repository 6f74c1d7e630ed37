// The cluster start, in the order peers must see it: the node with its pins, members and
// controllers; this node's own records seeded; the peer port; the local sessions attached,
// the previous run's dead ones tombstoned and the revived ones announced; only then the dials
// (the node's start) and the bridge.

#include "daemon/startup/cluster/start.hpp"

#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_bridge/bridge.hpp"
#include "daemon/cluster_bridge/broadcast_fanout.hpp"
#include "daemon/cluster_bridge/membership/roster.hpp"
#include "daemon/cluster_bridge/sessions/session_cluster.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/projects/projects.hpp"
#include "daemon/session/session_manager.hpp"
#include "daemon/startup/cluster/agents.hpp"
#include "daemon/startup/cluster/start/parts.hpp"
#include "daemon/startup/cluster/status_announcer.hpp"
#include "daemon/startup/cluster/forge.hpp"
#include "protocol/peer_message/replication.hpp"
#include "util/net/address_text.hpp"

namespace wendro::daemon {

namespace asio = boost::asio;

void spawn_cluster_bridge(const asio::any_io_executor& executor, std::shared_ptr<cluster_bridge::ClusterBridge> bridge) {
  spawn_logged(executor, "cluster bridge", cluster_bridge::run_cluster_bridge(std::move(bridge)));
}

asio::awaitable<Result<void>> start_cluster_mode(RunContext& ctx, Startup& s) {
  if (!is_cluster_start(*s.config)) co_return Result<void>{};
  auto created = co_await create_cluster_node(ctx, s);
  if (!created) co_return std::unexpected(created.error());
  const auto config = created->config;
  auto settings = std::move(created->settings);
  auto node = std::move(created->node);

  co_await seed_cluster_state(ctx, s, *node);
  join_teams_to_cluster(*s.state, node);

  auto at = peer_address(*config, settings.peer_port);
  if (!at) co_return std::unexpected(at.error());
  auto bound = node->transport().start_peer_server(*at);
  if (!bound) co_return std::unexpected(bound.error());
  start_log().info("cluster peer server started",
                   {kv("peer_bind", net::address_port_text(at->address(), settings.peer_port))});

  cluster_bridge::attach_cluster(*s.sessions, node);
  // The run function waited for the restore before a cluster start.
  const auto& restored = s.restore->run();
  co_await tombstone_dead_sessions(*node, restored.ghosts);
  reannounce_held_sessions(*s.sessions, restored.reattached);

  // The start notification: the loop runs and dials every configured address.
  node->start();

  auto bridge = cluster_bridge_for(ctx, s, node);
  spawn_cluster_bridge(ctx.io, std::move(bridge));
  spawn_logged(ctx.io, "node status announcer", node_status_announcer(s.state, node, ctx.data_dir));
  spawn_logged(ctx.io, "cluster broadcast fan-out",
               cluster_bridge::cluster_broadcast_fanout(node, settings.node_id, broadcast_sources(*s.state)));
  start_log().info("cluster mode enabled",
                   {kv("node_id", settings.node_id.to_string()), kv("peers", fmt::format("{}", settings.peers))});
  start_forge_relays(*s.state, node, ctx.io);
  s.state->cluster_node = node;
  s.cluster_node = std::move(node);
  resume_agent_workspace_fetches(*s.state);
  co_return Result<void>{};
}

}  // namespace wendro::daemon
