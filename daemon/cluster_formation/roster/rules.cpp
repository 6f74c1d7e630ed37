#include "daemon/cluster_formation/roster/rules.hpp"

#include <algorithm>

#include "daemon/cluster_bridge/membership/roster.hpp"
#include "daemon/core/logging.hpp"
#include "util/http/loopback.hpp"
#include "util/net/address_text.hpp"
#include "util/text/unicode.hpp"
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
  return net::host_port_text(host, peer_port);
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

std::vector<RosterPin> roster_identity_pins(const std::vector<config::PeerEntry>& peer_nodes) {
  std::vector<RosterPin> pins;
  for (const auto& entry : peer_nodes) {
    if (!entry.node_id || !entry.identity) continue;
    auto key = identity::parse_identity_hex(*entry.identity);
    if (!key) {
      static const Log log("wendro_daemon::server::cluster_handlers");
      log.warn("ignoring a malformed roster identity",
               {kv("node_id", entry.node_id->to_string()), kv("error", key.error().to_string())});
      continue;
    }
    pins.push_back({*entry.node_id, key->key, entry.identity_updated_at.value_or(0)});
  }
  return pins;
}

Result<PinnedLabel> pin_roster_identity(config::ClusterSection& section, const Uuid& node_id, const std::string& identity,
                                        std::int64_t now_ms, const std::optional<ListedNode>& listed) {
  auto& nodes = section.peer_nodes;
  auto it = std::find_if(nodes.begin(), nodes.end(), [&](const config::PeerEntry& e) { return e.node_id == node_id; });
  if (it == nodes.end()) {
    if (!listed) return fail(fmt::format("Node {} is not known to this cluster.", node_id.to_string()));
    config::PeerEntry entry{.node_id = node_id, .name = listed->display_name};
    if (!listed->peer_address.empty()) entry.addresses.push_back(listed->peer_address);
    if (listed->tunnel_endpoint_id) entry.addresses.push_back("tunnel:" + *listed->tunnel_endpoint_id);
    it = nodes.insert(nodes.end(), std::move(entry));
  }
  std::int64_t stamp = now_ms;
  constexpr std::int64_t kAhead = 300'000;
  if (const auto held = it->identity_updated_at; held && *held >= now_ms && *held - now_ms <= kAhead)
    stamp = *held == std::numeric_limits<std::int64_t>::max() ? *held : *held + 1;
  it->identity = identity;
  it->identity_updated_at = stamp;
  return PinnedLabel{it->name ? *it->name : node_id.to_string(), stamp};
}

namespace {

// Hosts that belong to a known node or to this node itself.
std::vector<std::string> owned_hosts(const config::ClusterSection& section, bool with_advertise) {
  std::vector<std::string> hosts;
  if (with_advertise)
    for (const auto& a : section.advertise_addresses) hosts.emplace_back(address_host(a));
  for (const auto& e : section.peer_nodes)
    if (e.node_id)
      for (const auto& a : e.addresses) hosts.emplace_back(address_host(a));
  return hosts;
}

}  // namespace

std::vector<std::string> unowned_roster_addresses(const config::ClusterSection& section) {
  const auto owned = owned_hosts(section, true);
  std::vector<std::string> out;
  auto consider = [&](const std::string& a) {
    const std::string host(address_host(a));
    if (host.empty() || lists(owned, host) || lists(out, a)) return;
    out.push_back(a);
  };
  for (const auto& a : section.peers) consider(a);
  for (const auto& e : section.peer_nodes)
    if (!e.node_id)
      for (const auto& a : e.addresses) consider(a);
  return out;
}

Result<std::vector<std::string>> remove_unowned_address(config::ClusterSection& section, const std::string& address) {
  if (!lists(unowned_roster_addresses(section), address))
    return fail(fmt::format(
        "{} is not an unowned roster address. A known node's address goes with the node: remove the node instead.", address));
  if (!lists(section.removed_addresses, address)) section.removed_addresses.push_back(address);
  const auto owned = owned_hosts(section, false);
  std::vector<std::string> removed_hosts;
  for (const auto& a : section.removed_addresses) {
    const std::string host(address_host(a));
    if (!lists(owned, host)) removed_hosts.push_back(host);
  }
  std::vector<std::string> dropped;
  auto drop = [&](const std::string& a) {
    if (!lists(removed_hosts, std::string(address_host(a)))) return false;
    if (!lists(dropped, a)) dropped.push_back(a);
    return true;
  };
  std::erase_if(section.peers, drop);
  for (auto& e : section.peer_nodes)
    if (!e.node_id) std::erase_if(e.addresses, drop);
  std::erase_if(section.peer_nodes, [](const config::PeerEntry& e) { return !e.node_id && e.addresses.empty(); });
  return dropped;
}

std::vector<std::string> collect_node_addresses(const config::ClusterSection& section, const Uuid& node_id,
                                                const std::optional<std::string>& transport_address) {
  std::vector<std::string> out;
  auto add = [&](const std::string& a) {
    if (!a.empty() && !lists(out, a)) out.push_back(a);
  };
  if (transport_address) add(*transport_address);
  for (const auto& e : section.peer_nodes)
    if (e.node_id == node_id)
      for (const auto& a : e.addresses) add(a);
  return out;
}

void forget_node_addresses(config::ClusterSection& section, const Uuid& node_id, const std::vector<std::string>& addresses) {
  std::vector<std::string> hosts;
  for (const auto& a : addresses) hosts.emplace_back(address_host(a));
  std::erase_if(section.peers, [&](const std::string& a) { return lists(hosts, std::string(address_host(a))); });
  std::erase_if(section.peer_nodes, [&](const config::PeerEntry& e) {
    if (e.node_id == node_id) return true;
    return std::any_of(e.addresses.begin(), e.addresses.end(), [&](const std::string& a) { return lists(addresses, a); });
  });
}

std::vector<DroppedNode> drop_nodes_from_cluster_section(config::ClusterSection& section, const std::vector<Uuid>& node_ids,
                                                         const std::vector<KnownAddress>& known) {
  std::vector<DroppedNode> dropped;
  for (const auto& id : node_ids) {
    std::optional<std::string> address;
    for (const auto& k : known)
      if (k.node_id == id) {
        address = k.address;
        break;
      }
    auto addresses = collect_node_addresses(section, id, address);
    forget_node_addresses(section, id, addresses);
    dropped.push_back({id, std::move(addresses)});
  }
  return dropped;
}

std::int64_t next_rotation_stamp(const std::optional<std::int64_t>& previous, std::int64_t now_ms) {
  if (!previous) return now_ms;
  const std::int64_t next = *previous == std::numeric_limits<std::int64_t>::max() ? *previous : *previous + 1;
  return std::max(now_ms, next);
}

std::string rotation_audit_detail(std::string_view note, const std::vector<Uuid>& updated, const std::vector<Uuid>& revoked) {
  auto joined = [](const std::vector<Uuid>& ids) {
    std::string out;
    for (const auto& id : ids) out += (out.empty() ? "" : ",") + id.to_string();
    return out;
  };
  return fmt::format("{}; updated={}; revoked={}", note, joined(updated), joined(revoked));
}

std::optional<std::string> normalize_display_name(std::string_view name) {
  const auto trimmed = text::trim_unicode_space(name);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string rename_message(std::string_view name) {
  const auto normalized = normalize_display_name(name);
  if (!normalized) return "Node name cleared";
  return fmt::format("Node renamed to \"{}\"", *normalized);
}

}  // namespace wendro::daemon::cluster_formation
