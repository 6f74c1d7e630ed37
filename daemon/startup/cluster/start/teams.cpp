// The team requests joined to the cluster: the replicated state holds every team (changes go
// to every peer), a team's creation may be carried to a named peer, and a request about a
// member that runs elsewhere goes to the member's node.

#include <utility>

#include "cluster/link/peer_transport.hpp"
#include "cluster/replication/replicator.hpp"
#include "cluster/state/cluster_state.hpp"
#include "daemon/cluster_bridge/cluster_forwarder.hpp"
#include "daemon/server/dispatch/forward/session.hpp"
#include "daemon/startup/cluster/start/parts.hpp"
#include "protocol/peer_message/changes.hpp"

namespace wendro::daemon {

namespace asio = boost::asio;
namespace pm = peer_message;

namespace {

// A node that has stopped takes no more changes.
asio::awaitable<void> gossip_team_change(std::weak_ptr<cluster::ClusterNode> weak, PeerMessage change) {
  if (auto node = weak.lock()) co_await node->replicator().apply_local_mutation(std::move(change));
}

asio::awaitable<Result<std::string>> forward_team_request(std::shared_ptr<server::PeerForwarder> peers, Uuid node,
                                                          std::string request, std::chrono::seconds timeout) {
  co_return co_await peers->forward_to_peer(node, std::move(request), timeout);
}

asio::awaitable<std::optional<std::vector<ServerMessage>>> team_request_to_owner(std::shared_ptr<server::PeerForwarder> peers,
                                                                                 ClientMessage request, Uuid session_id) {
  const server::SessionRouting routing{.cluster = peers};
  co_return co_await server::forward_to_session_owner(routing, request, session_id);
}

}  // namespace

std::shared_ptr<const session_team::ClusterTeams> cluster_teams(const std::shared_ptr<cluster::ClusterNode>& node,
                                                                std::shared_ptr<server::PeerForwarder> peers) {
  auto teams = std::make_shared<session_team::ClusterTeams>();
  // Held weakly: the team services, which the server state keeps, never keep the node alive.
  std::weak_ptr<cluster::ClusterNode> weak = node;
  teams->get = [weak](const Uuid& id) -> std::optional<Team> {
    auto n = weak.lock();
    return n ? n->state().get_team(id) : std::nullopt;
  };
  teams->all = [weak]() -> std::map<Uuid, Team> {
    auto n = weak.lock();
    return n ? n->state().teams_snapshot() : std::map<Uuid, Team>{};
  };
  teams->removed = [weak](const Uuid& id) {
    auto n = weak.lock();
    return n && n->state().team_removed(id);
  };
  teams->upsert = [weak](Team team) { return gossip_team_change(weak, PeerMessage::make(pm::TeamUpserted{std::move(team)})); };
  teams->remove = [weak](Uuid id, Timestamp removed_at) {
    return gossip_team_change(weak, PeerMessage::make(pm::TeamRemoved{id, removed_at}));
  };
  teams->local_node = node->node_id();
  teams->linked_peers = [peers] { return peers->linked_peers(); };
  teams->forward_to_peer = [peers](Uuid to, std::string request, std::chrono::seconds timeout) {
    return forward_team_request(peers, to, std::move(request), timeout);
  };
  teams->to_session_owner = [peers](ClientMessage request, Uuid session_id) {
    return team_request_to_owner(peers, std::move(request), session_id);
  };
  return teams;
}

void join_teams_to_cluster(ServerState& state, const std::shared_ptr<cluster::ClusterNode>& node) {
  if (!state.session_teams) return;
  auto joined = std::make_shared<session_team::SessionTeamServices>(*state.session_teams);
  joined->cluster = cluster_teams(node, std::make_shared<cluster_bridge::ClusterForwarder>(node, state.sessions));
  state.session_teams = std::move(joined);
}

}  // namespace wendro::daemon
