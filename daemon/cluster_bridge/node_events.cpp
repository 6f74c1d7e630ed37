// The bridge's handling of each node event, in the order the node reports them.

#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_bridge/bridge.hpp"
#include "daemon/cluster_bridge/membership/config_sync.hpp"
#include "daemon/cluster_bridge/membership/events.hpp"
#include "daemon/cluster_bridge/node_events_at_once.hpp"
#include "daemon/cluster_bridge/control/node_settings.hpp"
#include "daemon/cluster_bridge/membership/openrouter_sync.hpp"
#include "daemon/cluster_bridge/peer_connected.hpp"
#include "daemon/cluster_bridge/replication/replicated.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/peer_message/announcements.hpp"
#include "protocol/peer_message/config_sync.hpp"

namespace wendro::daemon::cluster_bridge {

namespace asio = boost::asio;
namespace pm = peer_message;
using cluster::NodeEventKind;

asio::awaitable<void> handle_node_event(BridgeLoop& loop, cluster::NodeEvent event) {
  auto& services = *loop.services;
  switch (event.kind) {
    case NodeEventKind::Replicated:
      if (event.message) co_await handle_replicated_change(services, std::move(*event.message));
      co_return;
    case NodeEventKind::PeerConnected:
      if (event.peer) co_await on_peer_connected(services, *event.peer);
      services.cluster_changed.send(true);
      if (event.peer && services.factory_news) services.factory_news(event);
      if (event.peer && services.forge_catch_up) spawn_logged(services.executor, "forge catch-up", services.forge_catch_up(*event.peer));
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
    case NodeEventKind::PeerIdentityPinned: co_await on_identity_pinned(services, event); co_return;
    case NodeEventKind::MembershipChanged: co_await on_membership_changed(services, event); co_return;
    case NodeEventKind::NodeRenamed:
      if (const auto* r = event.get<pm::PeerRenameNode>()) co_await on_node_renamed(services, r->name);
      co_return;
    case NodeEventKind::PeerUpdateNodeCommands:
      if (const auto* c = event.get<pm::PeerUpdateNodeCommands>()) co_await on_node_commands(services, c->commands);
      services.cluster_config_changed.send(true);
      co_return;
    case NodeEventKind::OwnNodeDefaultsChanged:
      if (const auto* d = event.get<pm::PeerUpdateNodeDefaults>()) co_await on_node_defaults(services, *d);
      services.cluster_changed.send(true);
      services.cluster_config_changed.send(true);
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
    case NodeEventKind::PeerForgetNode:
      co_await on_peer_forget_node(services, event);
      services.cluster_changed.send(true);
      services.cluster_config_changed.send(true);
      co_return;
    case NodeEventKind::SyncTrustZones:
      if (event.peer && event.message && services.trust_zones_sync) {
        const Uuid sender = *event.peer;
        PeerMessage message = std::move(*event.message);
        co_await services.trust_zones_sync(sender, std::move(message));
      }
      co_return;
    // Served without waiting: what they start runs as a task of its own, or the change is
    // applied at once.
    case NodeEventKind::PeerIdentityMismatch:
    case NodeEventKind::SyncVaults:
    case NodeEventKind::SelfUpdateFromUrl:
    case NodeEventKind::CommitStagedUpdate:
    case NodeEventKind::RestartNode:
    case NodeEventKind::EnableTls:
    case NodeEventKind::SetTunnelEnabled:
    case NodeEventKind::RotateClusterToken:
    case NodeEventKind::ForwardedRequest:
    case NodeEventKind::SubscribeOutput:
    case NodeEventKind::PeerSessionResized:
    case NodeEventKind::PeerSessionClaimed:
    case NodeEventKind::UnsubscribeOutput:
    case NodeEventKind::SessionResyncRequired:
    case NodeEventKind::SessionNotFound:
    case NodeEventKind::SubscribeProjectFiles:
    case NodeEventKind::UnsubscribeProjectFiles:
    case NodeEventKind::PeerDisconnected:
    case NodeEventKind::SessionOwnershipAnnounce:
    case NodeEventKind::PeerCommandsChanged:
    case NodeEventKind::PeerTaskUpserted:
    case NodeEventKind::PeerTaskRemoved:
    case NodeEventKind::PeerTaskRunUpdated:
    case NodeEventKind::PeerReportChanged:
    case NodeEventKind::PeerGithubSnapshot:
    case NodeEventKind::PeerAzureDevopsSnapshot:
    case NodeEventKind::PeerGitlabSnapshot:
    case NodeEventKind::PeerFactorySnapshot:
    case NodeEventKind::PeerFactorySharedSnapshots:
    case NodeEventKind::PeerAgentIdle:
    case NodeEventKind::AllPeersRefusedMembership:
    case NodeEventKind::RemoteSubscribeOutput:
    case NodeEventKind::OwnCommandsChanged:
      apply_node_event_at_once(loop, event);
      co_return;
  }
}


}  // namespace wendro::daemon::cluster_bridge
