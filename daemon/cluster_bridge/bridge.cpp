#include "daemon/cluster_bridge/bridge.hpp"

#include "daemon/cluster_bridge/forwarded_request.hpp"
#include "daemon/cluster_bridge/config_sync.hpp"
#include "daemon/cluster_bridge/membership_events.hpp"
#include "daemon/cluster_bridge/node_settings.hpp"
#include "daemon/cluster_bridge/openrouter_sync.hpp"
#include "daemon/cluster_bridge/peer_connected.hpp"
#include "daemon/cluster_bridge/peer_control.hpp"
#include "daemon/cluster_bridge/peer_pty_input.hpp"
#include "daemon/cluster_bridge/project_files.hpp"
#include "daemon/cluster_bridge/replicated.hpp"
#include "daemon/cluster_bridge/serve_output.hpp"
#include "daemon/cluster_bridge/sessions_across_nodes.hpp"
#include "daemon/cluster_bridge/token_rotation.hpp"
#include "daemon/config/config_save.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/peer_message/announcements.hpp"
#include "protocol/peer_message/config_sync.hpp"
#include "protocol/peer_message/streams.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::cluster_bridge {

namespace asio = boost::asio;
namespace pm = peer_message;
using cluster::NodeEventKind;

const Log& bridge_log() {
  static const Log log("wendro_daemon::cluster_bridge");
  return log;
}

asio::awaitable<Result<bool>> edit_cluster_section(ClusterBridge& services, std::string reason,
                                                   std::function<bool(config::ClusterSection&)> change) {
  co_return co_await edit_config(services, std::move(reason), [&](config::DaemonConfig& config) {
    return config.cluster && change(*config.cluster);
  });
}

asio::awaitable<Result<bool>> edit_config(ClusterBridge& services, std::string reason,
                                          std::function<bool(config::DaemonConfig&)> change) {
  auto& shared = *services.config;
  const auto& path = services.config_path;
  co_return co_await run_blocking(*services.blocking, [&]() -> Result<bool> {
    std::lock_guard writer(shared.writer_mutex());
    auto current = shared.snapshot();
    auto next = std::make_shared<config::DaemonConfig>(*current);
    if (!change(*next)) return false;
    auto origin = reason.empty() ? history::daemon_change_origin() : history::ChangeOrigin{.actor = "peer", .reason = reason};
    if (auto saved = config::save_config_with_origin(path, *next, origin); !saved) return std::unexpected(saved.error());
    shared.replace(std::move(next));
    return true;
  });
}

asio::awaitable<void> handle_node_event(BridgeLoop& loop, cluster::NodeEvent event) {
  auto& services = *loop.services;
  switch (event.kind) {
    case NodeEventKind::Replicated:
      if (event.message) co_await handle_replicated_change(services, std::move(*event.message));
      co_return;
    case NodeEventKind::PeerConnected:
      if (event.peer) co_await on_peer_connected(services, *event.peer);
      if (event.peer && services.forge_catch_up) spawn_logged(services.executor, "forge secret catch-up", services.forge_catch_up(*event.peer));
      co_return;
    case NodeEventKind::SyncGithubConfig:
    case NodeEventKind::SyncAzureDevopsConfig:
    case NodeEventKind::SyncGitlabConfig:
    case NodeEventKind::SyncForgeSecret:
      if (event.peer && event.message && services.forge_sync) {
        const Uuid sender = *event.peer;
        PeerMessage message = std::move(*event.message);
        co_await services.forge_sync(sender, std::move(message));
      }
      co_return;
    case NodeEventKind::SyncClusterMembers:
    case NodeEventKind::SyncClusterFeatureConfig:
    case NodeEventKind::SyncClusterPreferences:
      if (event.message && services.settings_sync) {
        PeerMessage message = std::move(*event.message);
        co_await services.settings_sync(std::move(message));
      }
      co_return;
    case NodeEventKind::PeerDisconnected:
      if (event.peer) on_peer_disconnected(loop, *event.peer);
      co_return;
    case NodeEventKind::SessionOwnershipAnnounce:
      if (const auto* a = event.get<pm::SessionOwnershipAnnounce>(); a && event.peer)
        on_ownership_announce(loop, *event.peer, *a);
      co_return;
    case NodeEventKind::PeerSessionResized:
      if (const auto* r = event.get<pm::PeerSessionResized>()) on_session_resized(services, *r);
      co_return;
    case NodeEventKind::PeerSessionClaimed:
      if (const auto* c = event.get<pm::PeerSessionClaimed>()) on_session_claimed(services, *c);
      co_return;
    case NodeEventKind::PeerIdentityPinned: co_await on_identity_pinned(services, event); co_return;
    case NodeEventKind::PeerIdentityMismatch: on_identity_mismatch(event); co_return;
    case NodeEventKind::MembershipChanged: co_await on_membership_changed(services, event); co_return;
    case NodeEventKind::AllPeersRefusedMembership: on_all_peers_refused(services); co_return;
    case NodeEventKind::NodeRenamed:
      if (const auto* r = event.get<pm::PeerRenameNode>()) co_await on_node_renamed(services, r->name);
      co_return;
    case NodeEventKind::PeerUpdateNodeCommands:
      if (const auto* c = event.get<pm::PeerUpdateNodeCommands>()) co_await on_node_commands(services, c->commands);
      co_return;
    case NodeEventKind::OwnNodeDefaultsChanged:
      if (const auto* d = event.get<pm::PeerUpdateNodeDefaults>()) co_await on_node_defaults(services, *d);
      co_return;
    case NodeEventKind::ForwardedRequest:
      if (const auto* f = event.get<pm::ForwardedRequest>(); f && event.peer)
        spawn_logged(services.executor, "forwarded request", serve_forwarded_request(services.node, services.forwarded, *event.peer, *f));
      co_return;
    case NodeEventKind::SyncClusterConfig:
      if (const auto* c = event.get<pm::SyncClusterConfig>(); c && event.peer) {
        pm::SyncClusterConfig sync = *c;
        const Uuid sender = *event.peer;
        co_await handle_config_sync(services, sender, std::move(sync));
      }
      co_return;
    case NodeEventKind::SyncRemoteUpdateConfig:
      if (const auto* u = event.get<pm::SyncRemoteUpdateConfig>()) {
        RemoteUpdateSettings settings = u->settings;
        co_await handle_remote_update_sync(services, std::move(settings));
      }
      co_return;
    case NodeEventKind::SyncOpenRouterConfig:
      if (const auto* o = event.get<pm::SyncOpenRouterConfig>()) {
        SharedOpenRouterConfig synced = o->config;
        co_await handle_openrouter_sync(services, std::move(synced));
      }
      co_return;
    case NodeEventKind::SubscribeOutput:
    case NodeEventKind::RemoteSubscribeOutput:
      if (const auto* s = event.get<pm::SubscribeOutput>(); s && event.peer) start_output_stream(loop, *event.peer, *s);
      co_return;
    case NodeEventKind::UnsubscribeOutput:
      if (const auto* u = event.get<pm::UnsubscribeOutput>()) stop_output_stream(loop, u->subscriber_id);
      co_return;
    case NodeEventKind::SubscribeProjectFiles:
      if (const auto* s = event.get<pm::SubscribeProjectFiles>(); s && event.peer) start_project_files_watcher(loop, *event.peer, *s);
      co_return;
    case NodeEventKind::UnsubscribeProjectFiles:
      if (const auto* u = event.get<pm::UnsubscribeProjectFiles>()) stop_project_files_watcher(loop, u->subscriber_id);
      co_return;
    case NodeEventKind::SessionNotFound:
      if (const auto* n = event.get<pm::SessionNotFound>(); n && event.peer)
        end_missing_session_streams(*services.node, *event.peer, n->session_id);
      co_return;
    case NodeEventKind::SessionResyncRequired:
      if (const auto* r = event.get<pm::SessionResyncRequired>()) deliver_resync_required(*services.node, *r);
      co_return;
    case NodeEventKind::RestartNode:
      if (!event.peer) co_return;
      bridge_log().info("cluster bridge: peer-driven restart requested", {kv("peer", event.peer->to_string())});
      spawn_logged(services.executor, "peer-driven restart", serve_peer_restart(loop.services, *event.peer));
      co_return;
    case NodeEventKind::EnableTls:
      if (const auto* r = event.get<pm::EnableTls>(); r && event.peer) {
        bridge_log().info("cluster bridge: peer-driven TLS setup requested", {kv("peer", event.peer->to_string())});
        spawn_logged(services.executor, "peer-driven TLS setup", serve_peer_enable_tls(loop.services, *event.peer, *r));
      }
      co_return;
    case NodeEventKind::SetTunnelEnabled:
      if (const auto* r = event.get<pm::SetTunnelEnabled>(); r && event.peer) {
        bridge_log().info("cluster bridge: peer-driven tunnel toggle requested",
                          {kv("peer", event.peer->to_string()), kv("enabled", r->enabled)});
        spawn_logged(services.executor, "peer-driven tunnel toggle", serve_peer_tunnel_toggle(loop.services, *event.peer, *r));
      }
      co_return;
    case NodeEventKind::SelfUpdateFromUrl:
      if (const auto* r = event.get<pm::SelfUpdateFromUrl>(); r && event.peer) {
        bridge_log().info("cluster bridge: peer-driven remote self-update requested", {kv("peer", event.peer->to_string())});
        spawn_logged(services.executor, "peer-driven self-update", serve_peer_self_update(loop.services, *event.peer, *r));
      }
      co_return;
    case NodeEventKind::RotateClusterToken:
      if (const auto* r = event.get<pm::RotateClusterToken>(); r && event.peer)
        spawn_logged(services.executor, "cluster token rotation",
                     apply_rotated_cluster_token(loop.services, *event.peer, r->token, r->rotated_at));
      co_return;
    case NodeEventKind::CommitStagedUpdate: {
      if (!event.peer) co_return;
      bridge_log().info("cluster bridge: peer-driven commit of the staged update", {kv("peer", event.peer->to_string())});
      Result<void> committed = fail("not available on this node");
      if (services.commit_staged_update) committed = services.commit_staged_update();
      if (!committed)
        bridge_log().warn("cluster bridge: no staged update to commit",
                          {kv("peer", event.peer->to_string()), kv("error", committed.error().to_string())});
      co_return;
    }
    default:
      // The services these events serve are not part of this daemon yet.
      bridge_log().debug("node event not applied: service not built", {kv("event", cluster::node_event_name(event.kind))});
      co_return;
  }
}

void start_output_stream(BridgeLoop& loop, const Uuid& requester, const pm::SubscribeOutput& request) {
  std::erase_if(loop.output_streams, [](const auto& entry) { return entry.second.finished->load(); });
  BridgeLoop::OutputStream stream{.peer = requester};
  spawn_logged(loop.services->executor, "remote output stream",
               [services = loop.services, requester, request, stop = stream.stop,
                finished = stream.finished]() -> asio::awaitable<void> {
                 co_await serve_remote_output(services, requester, request, stop);
                 finished->store(true);
               });
  // A second subscription under the same id replaces the first, which is stopped.
  if (auto it = loop.output_streams.find(request.subscriber_id); it != loop.output_streams.end()) it->second.stop.stop();
  loop.output_streams.insert_or_assign(request.subscriber_id, std::move(stream));
}

void stop_output_stream(BridgeLoop& loop, const Uuid& subscriber_id) {
  auto it = loop.output_streams.find(subscriber_id);
  if (it == loop.output_streams.end()) return;
  it->second.stop.stop();
  loop.output_streams.erase(it);
}

asio::awaitable<void> run_cluster_bridge(std::shared_ptr<ClusterBridge> services) {
  BridgeLoop loop{.services = services};
  if (auto input = services->node->take_pty_input())
    spawn_logged(services->executor, "peer terminal input", apply_peer_pty_input(std::move(input), services->sessions, services->node));
  auto& events = services->node->events();
  while (auto event = co_await events.receive()) co_await handle_node_event(loop, std::move(*event));
  // The node is gone: the streams this node served end with it.
  for (auto& [id, stream] : loop.output_streams) stream.stop.stop();
  for (auto& [id, stop] : loop.project_file_watchers) stop();
}

}  // namespace wendro::daemon::cluster_bridge
