/*
 * Removes a node from the cluster: its roster entry, sessions, projects, transport state and
 * member admissions go in turn, and the cluster token is rotated at the end. What later steps need
 * is gathered before the step that drops it: the link address and roster entry before the
 * configuration edit, the identity keys before the transport forgets the peer. Messages to the
 * peers and to the removed node go out while the links are still known. Removing this node's own
 * id is handed to leave_cluster.
 */
#include "daemon/cluster_formation/node_removal.hpp"

#include <algorithm>

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "cluster/replication/replicator.hpp"
#include "cluster/state/cluster_state.hpp"
#include "daemon/change_history/record_change.hpp"
#include "daemon/cluster_formation/config_change.hpp"
#include "daemon/cluster_formation/roster_requests.hpp"
#include "daemon/cluster_formation/roster_rules.hpp"
#include "daemon/core/logging.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/peer_message/node_control.hpp"
#include "protocol/peer_message/replication.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/cluster.hpp"
#include "util/identity/node_identity.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::cluster_formation {

namespace asio = boost::asio;
namespace pm = peer_message;

namespace {

const Log& removal_log() {
  static const Log log("wendro_daemon::server::cluster_handlers");
  return log;
}

ServerMessage removal_ack(bool ok, std::string message) {
  return ServerMessage::make(server_message::ClusterActionAck{"remove_node", ok, std::move(message)});
}

// None when the transport knows no link for the node; the address is returned as a copy, so it
// stays usable after forget_peer.
std::optional<std::string> transport_address_of(cluster::ClusterNode& node, const Uuid& id) {
  for (const auto& link : node.transport().known_peers())
    if (link.node_id == id) return link.address;
  return std::nullopt;
}

// The node's label: its roster name, else its first address, else its id.
std::string node_label(const std::optional<config::PeerEntry>& entry, const std::vector<std::string>& addresses, const Uuid& id) {
  if (entry && entry->name && !entry->name->empty()) return *entry->name;
  if (!addresses.empty()) return addresses.front();
  return id.to_string();
}

// The "before" text of the node's history entry. It keeps the label, addresses, identity and
// dropped project ids, which are otherwise gone after the removal; a missing identity is written
// as null rather than left out.
std::string removed_node_record(const Uuid& id, const std::string& label, const std::vector<std::string>& addresses,
                                const std::optional<config::PeerEntry>& entry, const std::vector<Uuid>& projects) {
  json::Writer w;
  w.begin_object();
  w.key("node_id");
  w.string(id.to_string());
  w.key("display_name");
  w.string(label);
  w.key("addresses");
  w.begin_array();
  for (const auto& a : addresses) w.string(a);
  w.end_array();
  w.key("identity_hex");
  if (entry && entry->identity) {
    w.string(*entry->identity);
  } else {
    w.null();
  }
  w.key("projects");
  w.begin_array();
  for (const auto& p : projects) w.string(p.to_string());
  w.end_array();
  w.end_object();
  return w.take();
}

}  // namespace

asio::awaitable<std::vector<ServerMessage>> remove_node(const FormationServices& services, client_message::RemoveNode request) {
  auto parsed = Uuid::parse(request.node_id);
  if (!parsed) co_return std::vector<ServerMessage>{removal_ack(false, "invalid node_id format")};
  const Uuid id = *parsed;
  removal_log().info("remove_node: received request", {kv("node_id", id.to_string())});
  auto node = services.running_node();
  if (!node) co_return std::vector<ServerMessage>{ServerMessage::make(server_message::Error{std::string(kNotClustered)})};
  if (id == node->node_id()) co_return co_await leave_cluster(services, node);

  // Read before the configuration edit, which uses it both as an address to forget and as the
  // fallback when there is no cluster section.
  const auto transport_address = transport_address_of(*node, id);
  std::optional<config::PeerEntry> entry;
  std::vector<std::string> addresses;
  const std::int64_t now_ms = services.now_ms();
  auto changed = change_config(services, {"user", "remove node " + id.to_string()}, [&](config::DaemonConfig& config) -> Result<void> {
    if (!config.cluster) {
      if (transport_address) addresses = {*transport_address};
      return {};
    }
    auto& section = *config.cluster;
    for (const auto& e : section.peer_nodes)
      if (e.node_id == id) {
        // Copied, because the label, the history record and the key list still need the entry
        // after the section has been edited.
        entry = e;
        break;
      }
    // The addresses must be collected before forget_node_addresses edits the section. They are
    // used again for the label, the history record and the message to the peers.
    addresses = collect_node_addresses(section, id, transport_address);
    forget_node_addresses(section, id, addresses);
    lift_node_removal(section, id, true, now_ms);
    return {};
  });
  // A failed save is logged and the removal goes on in the running cluster.
  if (changed && !changed->saved)
    removal_log().warn("failed to save config after peer removal",
                       {kv("node_id", id.to_string()), kv("error", changed->saved.error().to_string())});
  const std::string label = node_label(entry, addresses, id);

  // The loop walks a snapshot because remove_session changes the session state and suspends. The
  // generation passed along is the one seen in that snapshot.
  for (const auto& [session_id, snapshot] : node->state().sessions_snapshot()) {
    if (snapshot.node_id != id) continue;
    removal_log().info("removing session owned by removed peer", {kv("session_id", session_id.to_string()), kv("node_id", id.to_string())});
    co_await node->remove_session(session_id, snapshot.generation);
  }
  std::vector<Uuid> dropped_projects;
  for (const auto& [project_id, project] : node->state().projects_snapshot()) {
    if (project.node_id != id) continue;
    removal_log().info("removing project owned by removed peer",
                       {kv("project_id", project_id.to_string()), kv("node_id", id.to_string())});
    // The project's last state is recorded as the "before" side, with a null pointer for "after",
    // ahead of the mutation that deletes it.
    change_history::record_change_history(services.db.get(),
                                          {ChangeKind::Project, ChangeAction::Deleted, project_id.to_string(), project.name,
                                           "remove_node", "dropped with node " + label},
                                          &project, static_cast<const Project*>(nullptr));
    dropped_projects.push_back(project_id);
    PeerMessage deleted = PeerMessage::make(pm::ProjectDeleted{project_id});
    co_await node->replicator().apply_local_mutation(std::move(deleted));
  }
  change_history::record_change_texts(
      services.db.get(),
      {ChangeKind::Node, ChangeAction::Deleted, id.to_string(), label, "user",
       fmt::format("removed from the cluster; {} projects dropped", dropped_projects.size())},
      removed_node_record(id, label, addresses, entry, dropped_projects), std::nullopt);

  // The peers are told to forget the removed node with its addresses; the removed node is told to
  // forget this one, with no addresses. The result of that second send is ignored, so an
  // unreachable node does not stop its own removal.
  PeerMessage forget_everywhere = PeerMessage::make(pm::PeerForgetNode{id, addresses});
  co_await node->transport().broadcast_to_peers(std::move(forget_everywhere));
  PeerMessage forget_us = PeerMessage::make(pm::PeerForgetNode{node->node_id(), {}});
  (void)co_await node->transport().send_critical(id, std::move(forget_us));

  // Up to three keys may stand for the node: the roster's, the pinned one and a conflicting one.
  // Duplicates are dropped, so a roster key A, pin A and conflict B give [A, B] and two admission
  // changes below.
  std::vector<crypto::Key32> keys;
  auto add_key = [&](const crypto::Key32& k) {
    if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
  };
  // A roster identity that does not parse as hex adds no key, and the other two sources are still
  // tried.
  if (entry && entry->identity)
    if (auto k = identity::parse_identity_hex(*entry->identity)) add_key(k->key);
  if (auto pin = node->transport().pinned_identity(id)) add_key(pin->key);
  if (auto conflict = node->transport().identity_conflict_of(id)) add_key(*conflict);
  // Must follow the two sends and the pin and conflict lookups above, which still need the
  // transport's knowledge of this peer.
  node->transport().forget_peer(id);
  // Admission is withdrawn for each gathered key, not just the pinned one, so the node is not left
  // admitted under another key it was known by.
  for (const auto& k : keys) co_await set_member_admission(node, id, k, false);
  const std::string detail = id.to_string();
  services.audit_log.write("cluster_node_removed", std::nullopt, detail);

  std::vector<ServerMessage> replies{removal_ack(true, fmt::format("Peer {} removed from cluster", id.to_string().substr(0, 8)))};
  // The removed node is excluded from the token rotation. The rotation's own reply follows the
  // removal's acknowledgement, which reports success whatever the rotation returns.
  std::vector<Uuid> exclude{id};
  ServerMessage rotated = co_await rotate_cluster_token(services, std::move(exclude));
  replies.push_back(std::move(rotated));
  co_return replies;
}

}  // namespace wendro::daemon::cluster_formation
