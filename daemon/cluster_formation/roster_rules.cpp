#include "daemon/cluster_formation/roster_rules.hpp"

#include <algorithm>

#include "daemon/cluster_bridge/roster.hpp"
#include "util/http/loopback.hpp"
#include "util/identity/node_identity.hpp"

namespace wendro::daemon::cluster_formation {

using cluster_bridge::address_host;

namespace {

std::string entry_label(const config::PeerEntry& entry) {
  if (entry.node_id) return entry.node_id->to_string();
  if (!entry.addresses.empty()) return entry.addresses.front();
  return "an unnamed node";
}

bool lists(const std::vector<std::string>& items, std::string_view item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

bool on_host(const config::PeerEntry& entry, std::string_view host) {
  return std::any_of(entry.addresses.begin(), entry.addresses.end(),
                     [&](const std::string& a) { return address_host(a) == host; });
}

}  // namespace

Result<std::vector<config::PeerEntry>> validate_roster(const std::vector<config::PeerEntry>& roster,
                                                       const std::optional<Uuid>& own_node_id,
                                                       std::string_view own_identity) {
  for (const auto& entry : roster)
    if (entry.identity && !identity::parse_identity_hex(*entry.identity))
      return fail(fmt::format("the roster entry for {} has an invalid identity", entry_label(entry)));
  std::vector<config::PeerEntry> kept;
  for (const auto& entry : roster) {
    const bool same_id = own_node_id && entry.node_id && *entry.node_id == *own_node_id;
    const bool same_key = entry.identity && *entry.identity == own_identity;
    if (!same_id && !same_key) kept.push_back(entry);
  }
  return kept;
}

void lift_node_removal(config::ClusterSection& section, const Uuid& node_id, bool removed, std::int64_t now_ms) {
  for (auto& mark : section.removed_nodes) {
    if (mark.node_id != node_id) continue;
    mark.removed = removed;
    mark.updated_at = std::max(now_ms, mark.updated_at + 1);
    return;
  }
  section.removed_nodes.push_back({.node_id = node_id, .removed = removed, .updated_at = now_ms});
}

void upsert_roster_entry(config::ClusterSection& section, const std::optional<Uuid>& node_id,
                         const std::optional<std::string>& name, const std::string& address, const std::string& identity,
                         std::int64_t stamp_ms) {
  for (const auto& bare : section.peers) {
    const bool listed = std::any_of(section.peer_nodes.begin(), section.peer_nodes.end(),
                                    [&](const config::PeerEntry& e) { return lists(e.addresses, bare); });
    if (!listed) section.peer_nodes.push_back({.addresses = {bare}});
  }
  auto& nodes = section.peer_nodes;
  auto it = nodes.end();
  if (node_id) it = std::find_if(nodes.begin(), nodes.end(), [&](const config::PeerEntry& e) { return e.node_id == node_id; });
  if (it == nodes.end()) {
    const auto host = address_host(address);
    it = std::find_if(nodes.begin(), nodes.end(), [&](const config::PeerEntry& e) { return on_host(e, host); });
  }
  if (it == nodes.end()) it = nodes.insert(nodes.end(), config::PeerEntry{});
  if (node_id) it->node_id = node_id;
  if (name) it->name = name;
  if (!lists(it->addresses, address)) it->addresses.push_back(address);
  it->identity = identity;
  it->identity_updated_at = stamp_ms;
}

std::optional<std::string> choose_adoption_advertise_address(const std::optional<std::string>& requested,
                                                             const std::vector<std::string>& stored,
                                                             const std::vector<std::string>& detected) {
  if (requested && !requested->empty()) return requested;
  if (!stored.empty()) return stored.front();
  for (const auto& address : detected)
    if (!http::is_loopback_host(address)) return address;
  return std::nullopt;
}

std::string peer_address_of(std::string_view advertise_address, std::uint16_t peer_port) {
  const auto host = address_host(advertise_address);
  if (host.starts_with("tunnel:")) return std::string(host);
  return fmt::format("{}:{}", host, peer_port);
}

std::vector<config::PeerEntry> roster_for_adopted_node(const std::optional<config::ClusterSection>& section,
                                                       const OwnRosterEntry& own, const Uuid& remote_id,
                                                       std::string_view remote_host) {
  std::vector<config::PeerEntry> roster;
  config::PeerEntry self{.node_id = own.node_id, .name = own.name, .identity = own.identity_hex,
                         .identity_updated_at = own.now_ms};
  if (!own.advertise_address.empty()) self.addresses.push_back(own.advertise_address);
  roster.push_back(std::move(self));
  if (!section) return roster;
  for (const auto& entry : section->peer_nodes) {
    if (entry.node_id && *entry.node_id == remote_id) continue;
    const bool all_on_remote =
        !entry.addresses.empty() && std::all_of(entry.addresses.begin(), entry.addresses.end(), [&](const std::string& a) {
          return address_host(a) == remote_host;
        });
    if (!all_on_remote) roster.push_back(entry);
  }
  for (const auto& bare : section->peers) {
    const bool listed = std::any_of(roster.begin(), roster.end(), [&](const config::PeerEntry& e) { return lists(e.addresses, bare); });
    if (listed || address_host(bare) == remote_host) continue;
    roster.push_back({.addresses = {bare}});
  }
  return roster;
}

std::vector<config::MemberRecord> members_with_admission(std::vector<config::MemberRecord> members,
                                                         const config::MemberRecord& record) {
  std::erase_if(members, [&](const config::MemberRecord& m) { return m.identity == record.identity; });
  members.push_back(record);
  return members;
}

KnownNodes known_nodes_of(const std::optional<config::ClusterSection>& section) {
  KnownNodes known;
  if (!section) return known;
  for (const auto& entry : section->peer_nodes) {
    if (entry.node_id) known.ids.push_back(*entry.node_id);
    for (const auto& a : entry.addresses) known.hosts.emplace_back(address_host(a));
  }
  for (const auto& a : section->peers) known.hosts.emplace_back(address_host(a));
  return known;
}

bool record_live_peer(config::ClusterSection& section, const LivePeer& peer) {
  const config::ClusterSection before = section;
  std::optional<std::string> identity;
  if (peer.identity && identity::parse_identity_hex(*peer.identity)) identity = peer.identity;
  std::optional<std::string> tunnel;
  if (peer.tunnel_endpoint_id) tunnel = "tunnel:" + *peer.tunnel_endpoint_id;

  auto& nodes = section.peer_nodes;
  for (const auto& bare : section.peers) {
    const bool listed =
        std::any_of(nodes.begin(), nodes.end(), [&](const config::PeerEntry& e) { return lists(e.addresses, bare); });
    if (!listed) nodes.push_back({.addresses = {bare}});
  }
  auto it = std::find_if(nodes.begin(), nodes.end(), [&](const config::PeerEntry& e) { return e.node_id == peer.node_id; });
  if (it == nodes.end() && !peer.address.empty())
    it = std::find_if(nodes.begin(), nodes.end(),
                      [&](const config::PeerEntry& e) { return !e.node_id && lists(e.addresses, peer.address); });
  if (it != nodes.end()) {
    it->node_id = peer.node_id;
    if (peer.display_name) it->name = peer.display_name;
    if (!peer.address.empty() && !lists(it->addresses, peer.address)) it->addresses.push_back(peer.address);
    if (tunnel && !lists(it->addresses, *tunnel)) it->addresses.push_back(*tunnel);
    if (identity && !it->identity) {
      it->identity = identity;
      it->identity_updated_at.reset();
    }
  } else {
    config::PeerEntry entry{.node_id = peer.node_id, .name = peer.display_name, .identity = identity};
    if (!peer.address.empty()) entry.addresses.push_back(peer.address);
    if (tunnel && *tunnel != peer.address) entry.addresses.push_back(*tunnel);
    nodes.push_back(std::move(entry));
  }
  if (!peer.address.empty()) {
    const std::string host(address_host(peer.address));
    for (auto& entry : nodes) {
      if (entry.node_id == peer.node_id) continue;
      std::erase_if(entry.addresses, [&](const std::string& a) { return address_host(a) == host; });
    }
    std::erase_if(nodes, [&](const config::PeerEntry& e) { return e.node_id != peer.node_id && e.addresses.empty(); });
  }
  return section != before;
}

}  // namespace wendro::daemon::cluster_formation
