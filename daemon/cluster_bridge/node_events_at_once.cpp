#include "daemon/cluster_bridge/node_events_at_once.hpp"

#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_bridge/forwarded_request.hpp"
#include "daemon/cluster_bridge/membership/events.hpp"
#include "daemon/cluster_bridge/control/peer_control.hpp"
#include "daemon/cluster_bridge/peer_news.hpp"
#include "daemon/cluster_bridge/project_files.hpp"
#include "daemon/cluster_bridge/sessions/serve_output.hpp"
#include "daemon/cluster_bridge/sessions/across_nodes.hpp"
#include "daemon/cluster_bridge/membership/token_rotation.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/server/dispatch/forward/forwarded_service.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/peer_message/announcements.hpp"
#include "protocol/peer_message/config_sync.hpp"
#include "protocol/peer_message/streams.hpp"

namespace wendro::daemon::cluster_bridge {

namespace pm = peer_message;
using cluster::NodeEventKind;

void apply_node_event_at_once(BridgeLoop& loop, const cluster::NodeEvent& event) {
  auto& services = *loop.services;
  switch (event.kind) {
    case NodeEventKind::PeerDisconnected:
      if (event.peer) on_peer_disconnected(loop, *event.peer);
      services.cluster_changed.send(true);
      if (event.peer && services.factory_news) services.factory_news(event);
      return;
    case NodeEventKind::SessionOwnershipAnnounce:
      if (const auto* a = event.get<pm::SessionOwnershipAnnounce>(); a && event.peer)
        on_ownership_announce(loop, *event.peer, *a, event.sessions_at_receipt);
      return;
    case NodeEventKind::PeerSessionResized:
      if (const auto* r = event.get<pm::PeerSessionResized>()) on_session_resized(services, *r);
      return;
    case NodeEventKind::PeerSessionClaimed:
      if (const auto* c = event.get<pm::PeerSessionClaimed>()) on_session_claimed(services, *c);
      return;
    case NodeEventKind::PeerIdentityMismatch:
      on_identity_mismatch(event);
      services.cluster_changed.send(true);
      return;
    case NodeEventKind::AllPeersRefusedMembership: on_all_peers_refused(services); return;
    case NodeEventKind::ForwardedRequest:
      if (const auto* f = event.get<pm::ForwardedRequest>(); f && event.peer)
        spawn_logged(services.executor, "forwarded request", serve_forwarded_request(services.node, services.forwarded, *event.peer, *f));
      return;
    case NodeEventKind::SubscribeOutput:
    case NodeEventKind::RemoteSubscribeOutput:
      if (const auto* s = event.get<pm::SubscribeOutput>(); s && event.peer) start_output_stream(loop, *event.peer, *s);
      return;
    case NodeEventKind::UnsubscribeOutput:
      if (const auto* u = event.get<pm::UnsubscribeOutput>()) stop_output_stream(loop, u->subscriber_id);
      return;
    case NodeEventKind::SubscribeProjectFiles:
      if (const auto* s = event.get<pm::SubscribeProjectFiles>(); s && event.peer) start_project_files_watcher(loop, *event.peer, *s);
      return;
    case NodeEventKind::UnsubscribeProjectFiles:
      if (const auto* u = event.get<pm::UnsubscribeProjectFiles>()) stop_project_files_watcher(loop, u->subscriber_id);
      return;
    case NodeEventKind::SessionNotFound:
      if (const auto* n = event.get<pm::SessionNotFound>(); n && event.peer)
        end_missing_session_streams(*services.node, *event.peer, n->session_id);
      return;
    case NodeEventKind::SessionResyncRequired:
      if (const auto* r = event.get<pm::SessionResyncRequired>()) deliver_resync_required(*services.node, *r);
      return;
    case NodeEventKind::RestartNode:
      if (!event.peer) return;
      bridge_log().info("cluster bridge: peer-driven restart requested", {kv("peer", event.peer->to_string())});
      spawn_logged(services.executor, "peer-driven restart", serve_peer_restart(loop.services, *event.peer));
      return;
    case NodeEventKind::EnableTls:
      if (const auto* r = event.get<pm::EnableTls>(); r && event.peer) {
        bridge_log().info("cluster bridge: peer-driven TLS setup requested", {kv("peer", event.peer->to_string())});
        spawn_logged(services.executor, "peer-driven TLS setup", serve_peer_enable_tls(loop.services, *event.peer, *r));
      }
      return;
    case NodeEventKind::SetTunnelEnabled:
      if (const auto* r = event.get<pm::SetTunnelEnabled>(); r && event.peer) {
        bridge_log().info("cluster bridge: peer-driven tunnel toggle requested",
                          {kv("peer", event.peer->to_string()), kv("enabled", r->enabled)});
        spawn_logged(services.executor, "peer-driven tunnel toggle", serve_peer_tunnel_toggle(loop.services, *event.peer, *r));
      }
      return;
    case NodeEventKind::SelfUpdateFromUrl:
      if (const auto* r = event.get<pm::SelfUpdateFromUrl>(); r && event.peer) {
        bridge_log().info("cluster bridge: peer-driven remote self-update requested", {kv("peer", event.peer->to_string())});
        spawn_logged(services.executor, "peer-driven self-update", serve_peer_self_update(loop.services, *event.peer, *r));
      }
      return;
    case NodeEventKind::RotateClusterToken:
      if (const auto* r = event.get<pm::RotateClusterToken>(); r && event.peer)
        spawn_logged(services.executor, "cluster token rotation",
                     apply_rotated_cluster_token(loop.services, *event.peer, r->token, r->rotated_at));
      return;
    case NodeEventKind::CommitStagedUpdate: {
      if (!event.peer) return;
      bridge_log().info("cluster bridge: peer-driven commit of the staged update", {kv("peer", event.peer->to_string())});
      Result<void> committed = fail("not available on this node");
      if (services.commit_staged_update) committed = services.commit_staged_update();
      if (!committed)
        bridge_log().warn("cluster bridge: no staged update to commit",
                          {kv("peer", event.peer->to_string()), kv("error", committed.error().to_string())});
      return;
    }
    case NodeEventKind::PeerTaskUpserted:
    case NodeEventKind::PeerTaskRemoved:
    case NodeEventKind::PeerTaskRunUpdated:
    case NodeEventKind::PeerReportChanged:
    case NodeEventKind::PeerAgentIdle:
      // A peer's task, report and idle news, for this node's clients.
      if (services.peer_news_channels) {
        hand_on_peer_news(event, *services.peer_news_channels);
        return;
      }
      bridge_log().debug("node event not applied: service not built", {kv("event", cluster::node_event_name(event.kind))});
      return;
    case NodeEventKind::PeerGithubSnapshot:
    case NodeEventKind::PeerAzureDevopsSnapshot:
    case NodeEventKind::PeerGitlabSnapshot:
      // A peer's forge snapshot, for the forges to check against the account's host list.
      if (services.peer_news) {
        services.peer_news(event);
        return;
      }
      bridge_log().debug("node event not applied: this node serves no forge", {kv("event", cluster::node_event_name(event.kind))});
      return;
    case NodeEventKind::PeerFactorySnapshot:
    case NodeEventKind::PeerFactorySharedSnapshots:
      if (services.factory_news) {
        services.factory_news(event);
        return;
      }
      bridge_log().debug("factory snapshot of a peer not kept", {kv("event", cluster::node_event_name(event.kind))});
      return;
    case NodeEventKind::SyncVaults:
      if (const auto* sync = event.get<pm::SyncVaults>(); sync && event.peer && services.take_peer_vaults) {
        services.take_peer_vaults(*event.peer, sync->vaults);
        return;
      }
      bridge_log().debug("node event not applied: service not built", {kv("event", cluster::node_event_name(event.kind))});
      return;
    case NodeEventKind::PeerCommandsChanged:
      // The node already cached the peer's commands and defaults; clients read them in the
      // cluster status their connections send anew.
      bridge_log().debug("cluster bridge: peer commands changed - notifying clients",
                         {kv("peer", event.peer ? event.peer->to_string() : std::string())});
      services.cluster_changed.send(true);
      return;
    case NodeEventKind::OwnCommandsChanged:
      // The request that set this node's list saved it and gave it to the session manager
      // itself, and the node announced it: only admins' configuration views are behind.
      services.cluster_config_changed.send(true);
      return;
    // Awaited by `handle_node_event`, never handed here.
    case NodeEventKind::Replicated:
    case NodeEventKind::PeerConnected:
    case NodeEventKind::PeerIdentityPinned:
    case NodeEventKind::NodeRenamed:
    case NodeEventKind::PeerForgetNode:
    case NodeEventKind::PeerUpdateNodeCommands:
    case NodeEventKind::OwnNodeDefaultsChanged:
    case NodeEventKind::SyncClusterConfig:
    case NodeEventKind::SyncRemoteUpdateConfig:
    case NodeEventKind::SyncClusterPreferences:
    case NodeEventKind::SyncOpenRouterConfig:
    case NodeEventKind::SyncGithubConfig:
    case NodeEventKind::SyncAzureDevopsConfig:
    case NodeEventKind::SyncGitlabConfig:
    case NodeEventKind::SyncForgeSecret:
    case NodeEventKind::SyncClusterFeatureConfig:
    case NodeEventKind::SyncClusterMembers:
    case NodeEventKind::SyncTrustZones:
    case NodeEventKind::MembershipChanged:
      bridge_log().error("awaited node event reached the at-once handler - routing bug",
                         {kv("event", cluster::node_event_name(event.kind))});
      return;
  }
}

}  // namespace wendro::daemon::cluster_bridge
