/*
 * Connects the forge services to the cluster in both directions. Joining gives the services a set
 * of calls into the node's transport, then fills the bridge's hooks: one for forge messages from
 * peers, one for catching up a peer that links, and one for the account snapshots peers publish.
 * The node is held weakly in these calls and hooks, so each one checks that it still exists.
 * Starting the relays relies on the peers handed over by the join, so it comes after it.
 */
#include "daemon/startup/cluster/forge.hpp"

#include <fmt/format.h>

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_bridge/bridge.hpp"
#include "daemon/cluster_bridge/broadcast_fanout.hpp"
#include "daemon/forge/cluster/secret_relay.hpp"
#include "daemon/startup/server_state.hpp"
#include "daemon/forge/azure_devops/service_state.hpp"
#include "daemon/forge/github/service_state.hpp"
#include "daemon/forge/gitlab/service_state.hpp"
#include "daemon/startup/services.hpp"
#include "protocol/peer_message/changes.hpp"
#include "protocol/server_message/forges.hpp"

namespace wendro::daemon {

namespace {

// Any of the three may be null when that forge is not in use; the code below tests each one before
// using it.
forge::ForgeServices forge_services(const ServerState& state) {
  return {.github = state.github, .azure_devops = state.azure_devops, .gitlab = state.gitlab};
}

// Builds the calls through which the forge services reach other nodes. After the node is gone they
// still answer: no peer counts as linked, a critical send fails with an error, and a broadcast
// does nothing.
std::shared_ptr<const forge::ForgePeers> forge_peers(const std::shared_ptr<cluster::ClusterNode>& node) {
  auto peers = std::make_shared<forge::ForgePeers>();
  peers->local_node_id = node->node_id();
  std::weak_ptr<cluster::ClusterNode> weak = node;
  peers->is_peer_linked = [weak](const Uuid& peer) {
    auto n = weak.lock();
    return n && n->transport().link_of(peer).has_value();
  };
  peers->send_critical = [weak](Uuid peer, PeerMessage message) -> boost::asio::awaitable<Result<void>> {
    auto n = weak.lock();
    if (!n) co_return fail("the cluster node has stopped");
    // `n` stays in the coroutine frame, so the node and its transport live until the send has
    // finished.
    co_return co_await n->transport().send_critical(peer, std::move(message));
  };
  peers->broadcast_to_peers = [weak](PeerMessage message) -> boost::asio::awaitable<void> {
    auto n = weak.lock();
    // A broadcast has no result to report, so a stopped node just ends it.
    if (!n) co_return;
    co_await n->transport().broadcast_to_peers(std::move(message));
  };
  return peers;
}

// A snapshot a peer published of one of its accounts: shown to this node's admins when the
// peer is on the account's host list, else dropped.
template <class Account, class Snapshot>
void take_peer_snapshot(std::string_view forge, const std::vector<Account>& accounts, const std::optional<Uuid>& local,
                        const Uuid& sender, const Snapshot& snapshot, Broadcast<json::Value>& shown) {
  // The sender is the peer the event came from, not something read out of the snapshot, and it is
  // checked against the account the snapshot names.
  if (forge::takes_peer_snapshot(accounts, snapshot.snapshot.account_id, sender, local)) {
    shown.send(to_value(ServerMessage::make(snapshot)));
    return;
  }
  static const Log core_log("wendro_daemon::forge::core");
  core_log.debug(fmt::format("dropping {} snapshot from a node outside the account's host list", forge),
                 {kv("account_id", snapshot.snapshot.account_id.to_string()), kv("peer", sender.to_string())});
}

// The snapshots this node published of the accounts it polls, for a peer that just linked: the
// fan-out carries a snapshot only when a poll publishes it, and an unchanged one only every
// 300 s, so a node that links later would wait that long for its first view.
std::vector<PeerMessage> published_snapshots(const forge::ForgeServices& services) {
  namespace pm = peer_message;
  // An account with nothing published yet adds no message: two GitHub accounts of which one has a
  // snapshot, and no other forge, give a list of one.
  std::vector<PeerMessage> out;
  if (const auto& github = services.github)
    for (const auto& account : github->forge_accounts())
      if (auto s = github->published_snapshot(account.id)) out.push_back(PeerMessage::make(pm::PeerGithubSnapshot{std::move(*s)}));
  if (const auto& azure = services.azure_devops)
    for (const auto& account : azure->azure_devops_accounts())
      if (auto s = azure->published_snapshot(account.id))
        out.push_back(PeerMessage::make(pm::PeerAzureDevopsSnapshot{std::move(*s)}));
  if (const auto& gitlab = services.gitlab)
    for (const auto& account : gitlab->gitlab_accounts())
      if (auto s = gitlab->published_gitlab_snapshot(account.id))
        out.push_back(PeerMessage::make(pm::PeerGitlabSnapshot{std::move(*s)}));
  return out;
}

// A peer that linked: the credentials of the accounts it hosts with this node, then (when it
// takes this node's broadcasts) the snapshots published here.
boost::asio::awaitable<void> catch_up_linked_peer(forge::ForgeServices services, std::shared_ptr<const forge::ForgePeers> peers,
                                                  std::weak_ptr<cluster::ClusterNode> weak, Uuid peer) {
  // The node is not locked during this step, which may take a while; it is looked up afterwards,
  // and the catch-up ends there if it has stopped meanwhile.
  co_await forge::catch_up_forge_peer(services, peers, peer);
  auto node = weak.lock();
  if (!node || !cluster_bridge::peer_takes_broadcasts(node->state(), node->node_id(), peer)) co_return;
  // The list is gathered once, before the first send, so a poll that publishes during the loop
  // does not change it.
  for (auto& message : published_snapshots(services)) {
    auto sent = co_await node->transport().send_to_peer(peer, std::move(message));
    // One failed send ends the catch-up, and the snapshots after it are not tried.
    if (!sent) co_return;
  }
}

}  // namespace

void join_forges_to_cluster(const ServerState& state, const std::shared_ptr<cluster::ClusterNode>& node,
                            cluster_bridge::ClusterBridge& bridge) {
  auto services = forge_services(state);
  auto peers = forge_peers(node);
  // The services get their peers before the bridge gets its hooks, so a message passed on by the
  // bridge meets services that have already joined.
  forge::join_forge_peers(services, peers);
  bridge.forge_sync = [services](Uuid peer, PeerMessage message) {
    return forge::receive_forge_peer_message(services, peer, std::move(message));
  };
  std::weak_ptr<cluster::ClusterNode> weak = node;
  bridge.forge_catch_up = [services, peers, weak](Uuid peer) { return catch_up_linked_peer(services, peers, weak, peer); };
  // Without broadcasts there is no channel to show a peer's snapshots on, so that hook stays
  // unset; the two hooks above work without it.
  if (!state.broadcasts) return;
  // Accounts and the local node id are read again for each event, so a changed host list applies
  // from the next snapshot on.
  bridge.peer_news = [services, broadcasts = state.broadcasts](const cluster::NodeEvent& event) {
    namespace pm = peer_message;
    namespace sm = server_message;
    if (!event.peer) return;
    // A reference into the broadcasts object, which the captured shared pointer keeps alive.
    auto& shown = broadcasts->forge_events;
    if (const auto* g = event.get<pm::PeerGithubSnapshot>(); g && services.github)
      take_peer_snapshot("GitHub", services.github->forge_accounts(), services.github->nodes().local_node_id(), *event.peer,
                         sm::GithubSnapshot{g->snapshot}, shown);
    else if (const auto* a = event.get<pm::PeerAzureDevopsSnapshot>(); a && services.azure_devops)
      take_peer_snapshot("Azure DevOps", services.azure_devops->azure_devops_accounts(),
                         services.azure_devops->nodes().local_node_id(), *event.peer, sm::AzureDevopsSnapshot{a->snapshot}, shown);
    else if (const auto* l = event.get<pm::PeerGitlabSnapshot>(); l && services.gitlab)
      take_peer_snapshot("GitLab", services.gitlab->gitlab_accounts(), services.gitlab->nodes().local_node_id(), *event.peer,
                         sm::GitlabSnapshot{l->snapshot}, shown);
  };
}

void start_forge_relays(const ServerState& state, const std::shared_ptr<cluster::ClusterNode>& node,
                        boost::asio::any_io_executor executor) {
  auto services = forge_services(state);
  std::shared_ptr<const forge::ForgePeers> peers;
  if (services.github) peers = services.github->nodes().peers();
  // Without peers there is nobody to relay secrets to, so no relay is started and no stop callback
  // is registered.
  if (!peers) return;
  auto stops = forge::start_forge_secret_relays(std::move(executor), services, std::move(peers));
  // The relays end with the node (a relay waiting for its next update would otherwise outlive it).
  node->on_stop([stops] {
    for (const auto& stop : stops) stop.stop();
  });
}

}  // namespace wendro::daemon
