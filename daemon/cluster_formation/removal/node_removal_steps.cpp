/*
 * Does the non-suspending work of a peer's removal: editing the roster, writing change history and
 * gathering keys. RemovedPeer ties the steps together: the roster step fills it from the
 * configuration and the transport, and the record and link steps read it after the roster has
 * changed. The roster step therefore has to run first, and the link step last, since it ends by
 * dropping the transport's knowledge of the peer.
 */
#include "daemon/cluster_formation/removal/node_removal_steps.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/change_history/record_change.hpp"
#include "daemon/cluster_formation/config_change.hpp"
#include "daemon/cluster_formation/roster/rules.hpp"
#include "daemon/core/logging.hpp"
#include "util/identity/node_identity.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::cluster_formation {

namespace {

const Log& removal_log() {
  static const Log log("wendro_daemon::server::cluster_handlers");
  return log;
}

// Searches the known peers in order and gives the address of the first with this id, or none when
// the transport does not know it.
std::optional<std::string> transport_address_of(cluster::ClusterNode& node, const Uuid& id) {
  for (const auto& link : node.transport().known_peers())
    if (link.node_id == id) return link.address;
  return std::nullopt;
}

// The node's label: its roster name, else its first address, else its id.
std::string node_label(const std::optional<config::PeerEntry>& entry, const std::vector<std::string>& addresses, const Uuid& id) {
  // A name that is present but empty counts as missing: name "" with addresses {"a", "b"} gives
  // "a", and with no addresses the id text.
  if (entry && entry->name && !entry->name->empty()) return *entry->name;
  if (!addresses.empty()) return addresses.front();
  return id.to_string();
}

// Builds the JSON text kept in the change history for the removed node. identity_hex is always
// written, as null when the peer had no roster entry or the entry had no identity, so a reader
// finds the same keys in each record.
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

RemovedPeer forget_peer_in_roster(const FormationServices& services, cluster::ClusterNode& node, const Uuid& id) {
  const auto transport_address = transport_address_of(node, id);
  RemovedPeer peer;
  // References into the result, so what the lambda assigns is already in place when peer is
  // returned.
  auto& entry = peer.entry;
  auto& addresses = peer.addresses;
  const std::int64_t now_ms = services.now_ms();
  auto changed = change_config(services, {"user", "remove node " + id.to_string()}, [&](config::DaemonConfig& config) -> Result<void> {
    if (!config.cluster) {
      // Without a cluster section there is no roster to search, so the transport's address, if
      // any, is the only one recorded.
      if (transport_address) addresses = {*transport_address};
      return {};
    }
    auto& section = *config.cluster;
    for (const auto& e : section.peer_nodes)
      if (e.node_id == id) {
        // A copy, because e refers into the section that is edited below while the entry is still
        // needed for the label, the record and the keys.
        entry = e;
        break;
      }
    // Collected before forget_node_addresses, which takes this list to know what to remove from
    // the section.
    addresses = collect_node_addresses(section, id, transport_address);
    forget_node_addresses(section, id, addresses);
    lift_node_removal(section, id, true, now_ms);
    return {};
  });
  if (changed && !changed->saved)
    removal_log().warn("failed to save config after peer removal",
                       {kv("node_id", id.to_string()), kv("error", changed->saved.error().to_string())});
  // Chosen after the change, as entry and addresses are filled only inside the lambda.
  peer.label = node_label(entry, addresses, id);
  return peer;
}

void record_dropped_project(const FormationServices& services, const Uuid& project_id, const Project& project,
                            const std::string& label) {
  // A deletion has a state before but none after, hence the project and then a null pointer of its
  // type.
  change_history::record_change_history(services.db.get(),
                                        {ChangeKind::Project, ChangeAction::Deleted, project_id.to_string(), project.name,
                                         "remove_node", "dropped with node " + label},
                                        &project, static_cast<const Project*>(nullptr));
}

void record_removed_peer(const FormationServices& services, const Uuid& id, const RemovedPeer& peer,
                         const std::vector<Uuid>& dropped_projects) {
  change_history::record_change_texts(
      services.db.get(),
      {ChangeKind::Node, ChangeAction::Deleted, id.to_string(), peer.label, "user",
       fmt::format("removed from the cluster; {} projects dropped", dropped_projects.size())},
      removed_node_record(id, peer.label, peer.addresses, peer.entry, dropped_projects), std::nullopt);
}

std::vector<crypto::Key32> forget_peer_link(cluster::ClusterNode& node, const Uuid& id, const RemovedPeer& peer) {
  std::vector<crypto::Key32> keys;
  // Keeps the first of equal keys, since remove_node revokes each returned key in turn. With
  // roster identity K, pin K and conflicting key C the result is {K, C}.
  auto add_key = [&](const crypto::Key32& k) {
    if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
  };
  // An identity that does not parse is skipped, leaving the pin and the conflicting key as
  // sources.
  if (peer.entry && peer.entry->identity)
    if (auto k = identity::parse_identity_hex(*peer.entry->identity)) add_key(k->key);
  if (auto pin = node.transport().pinned_identity(id)) add_key(pin->key);
  if (auto conflict = node.transport().identity_conflict_of(id)) add_key(*conflict);
  // Comes after the pin and conflict lookups because both are asked of the transport, which is
  // told here to forget the peer.
  node.transport().forget_peer(id);
  return keys;
}

}  // namespace wendro::daemon::cluster_formation
