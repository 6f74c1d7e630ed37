#include "daemon/cluster_bridge/membership/roster_sync.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>

#include <boost/asio/ip/address.hpp>

#include "daemon/cluster_bridge/bridge.hpp"
#include "daemon/cluster_bridge/membership/roster.hpp"
#include "daemon/config/live_targets.hpp"
#include "util/identity/node_identity.hpp"

namespace wendro::daemon::cluster_bridge {

namespace {

constexpr std::int64_t kFutureSkewMs = 300'000;

using Entries = std::vector<config::PeerEntry>;

bool reads_as_identity(const std::string& text) { return identity::parse_identity_hex(text).has_value(); }

std::string host_of(const std::string& address) { return std::string(address_host(address)); }

bool contains(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// An IPv4 address with a port, or a bracketed IPv6 address with a port: the IP and the port.
std::optional<std::pair<std::string, std::uint16_t>> numeric_socket(const std::string& address) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos || colon + 1 >= address.size()) return std::nullopt;
  std::string host = address.substr(0, colon);
  const std::string port_text = address.substr(colon + 1);
  if (!std::all_of(port_text.begin(), port_text.end(), [](char c) { return c >= '0' && c <= '9'; }) || port_text.size() > 5)
    return std::nullopt;
  const unsigned long port = std::stoul(port_text);
  if (port > 65535) return std::nullopt;
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(host, ec);
  if (ec || ip.is_v6() != bracketed) return std::nullopt;
  return std::pair{ip.to_string(), static_cast<std::uint16_t>(port)};
}

// Whether the incoming identity replaces the local one (both present): the later stamp, then
// the greater text; a local stamp beyond the limit loses to anything.
bool incoming_wins(const config::PeerEntry& local, const config::PeerEntry& in, std::int64_t limit) {
  const std::int64_t s = in.identity_updated_at.value_or(0);
  std::int64_t l = local.identity_updated_at.value_or(0);
  if (l > limit) l = std::numeric_limits<std::int64_t>::min();
  return s > l || (s == l && *in.identity > *local.identity);
}

void prune_stale_ports(Entries& entries, const std::map<Uuid, std::uint16_t>& peer_ports, std::vector<std::string>& dropped) {
  for (auto& entry : entries) {
    if (!entry.node_id) continue;
    auto port = peer_ports.find(*entry.node_id);
    if (port == peer_ports.end()) continue;
    std::set<std::string> current_ips;
    for (const auto& a : entry.addresses)
      if (auto s = numeric_socket(a); s && s->second == port->second) current_ips.insert(s->first);
    std::erase_if(entry.addresses, [&](const std::string& a) {
      auto s = numeric_socket(a);
      if (!s || s->second == port->second || !current_ips.contains(s->first)) return false;
      dropped.push_back(a);
      return true;
    });
  }
}

void apply_removed_addresses(config::ClusterSection& section, std::vector<std::string>& dropped) {
  if (section.removed_addresses.empty()) return;
  std::set<std::string> removed(section.removed_addresses.begin(), section.removed_addresses.end()), kept;
  for (const auto& e : section.peer_nodes)
    if (e.node_id) kept.insert(e.addresses.begin(), e.addresses.end());
  auto remove = [&](std::vector<std::string>& list) {
    std::erase_if(list, [&](const std::string& a) {
      if (!removed.contains(a) || kept.contains(a)) return false;
      if (!contains(dropped, a)) dropped.push_back(a);
      return true;
    });
  };
  remove(section.peers);
  for (auto& e : section.peer_nodes)
    if (!e.node_id) remove(e.addresses);
  std::erase_if(section.peer_nodes, [](const config::PeerEntry& e) { return !e.node_id && e.addresses.empty(); });
}

}  // namespace

RosterApplyOutcome apply_synced_roster(config::ClusterSection& section, const std::vector<std::string>& peers,
                                       Entries incoming, const Uuid& sender, const Uuid& self,
                                       const std::map<Uuid, std::string>& known_pins,
                                       const std::map<Uuid, std::uint16_t>& peer_ports, std::int64_t now_ms) {
  const std::int64_t limit = now_ms + kFutureSkewMs;
  const auto old_peers = section.peers;
  const auto old_nodes = section.peer_nodes;
  std::map<Uuid, std::string> local_pins;
  for (const auto& e : section.peer_nodes)
    if (e.node_id && e.identity) local_pins[*e.node_id] = *e.identity;

  // A peer may not replace the identity pinned for another node.
  std::map<Uuid, std::string> guard = known_pins;
  for (const auto& [id, pin] : local_pins) guard[id] = pin;
  for (auto& e : incoming) {
    if (!e.node_id || !e.identity || *e.node_id == sender) continue;
    auto held = guard.find(*e.node_id);
    if (held == guard.end()) {
      if (reads_as_identity(*e.identity)) guard[*e.node_id] = *e.identity;
      continue;
    }
    if (held->second == *e.identity) continue;
    bridge_log().warn("refused a peer's roster entry that would replace another node's identity pin",
                      {kv("peer", sender.to_string()), kv("node_id", e.node_id->to_string())});
    e.identity.reset();
    e.identity_updated_at.reset();
  }

  // Several nodes may share a host (one machine, loopback tests): an address is this node's own
  // only as an advertised address or an advertised host with this node's peer port, and an
  // entry claims addresses, not whole hosts.
  std::set<std::string> own;
  for (const auto& a : section.advertise_addresses) {
    own.insert(a);
    own.insert(host_of(a) + ":" + std::to_string(section.peer_port));
  }
  // The sender's list decides which addresses stay; those this node lists already keep their
  // places, so that the same list in another order (every node lists its peers its own way, and
  // each of them syncs as it links) is no change, and the configuration is not written again.
  std::vector<std::string> synced;
  for (const auto& a : peers)
    if (!own.contains(a) && !contains(synced, a)) synced.push_back(a);
  section.peers.clear();
  for (const auto& a : old_peers)
    if (contains(synced, a) && !contains(section.peers, a)) section.peers.push_back(a);
  for (const auto& a : synced)
    if (!contains(section.peers, a)) section.peers.push_back(a);

  for (auto& in : incoming) {
    if (in.node_id == self) continue;
    const std::string id_text = in.node_id ? in.node_id->to_string() : std::string();
    if (in.identity && !reads_as_identity(*in.identity)) {
      bridge_log().warn("ignoring a malformed identity in a synced roster", {kv("node_id", id_text)});
      in.identity.reset();
      in.identity_updated_at.reset();
    } else if (in.identity && in.identity_updated_at && *in.identity_updated_at > limit) {
      bridge_log().warn("ignoring a synced identity stamped more than 5 minutes in the future", {kv("node_id", id_text)});
      in.identity.reset();
      in.identity_updated_at.reset();
    }
    std::vector<std::string> addresses;
    for (const auto& a : in.addresses)
      if (!own.contains(a)) addresses.push_back(a);
    // The addresses this entry claims leave every other node's entry.
    for (const auto& a : addresses) {
      for (auto& local : section.peer_nodes) {
        const bool other = in.node_id ? local.node_id != in.node_id : local.node_id.has_value();
        if (other) std::erase(local.addresses, a);
      }
    }
    config::PeerEntry* match = nullptr;
    for (auto& local : section.peer_nodes)
      if (in.node_id && local.node_id == in.node_id) {
        match = &local;
        break;
      }
    if (!match && !section.peer_nodes.empty() && !addresses.empty()) {
      for (auto& local : section.peer_nodes) {
        if (local.node_id) continue;
        const bool shares = std::any_of(local.addresses.begin(), local.addresses.end(),
                                        [&](const std::string& x) { return contains(addresses, x); });
        if (shares) {
          match = &local;
          break;
        }
      }
    }
    if (!match) {
      section.peer_nodes.push_back({.node_id = in.node_id, .name = in.name, .addresses = std::move(addresses),
                                    .identity = in.identity, .identity_updated_at = in.identity ? in.identity_updated_at : std::nullopt});
      continue;
    }
    if (!match->node_id) match->node_id = in.node_id;
    if (in.name && match->name != in.name) match->name = in.name;
    for (const auto& a : addresses)
      if (!contains(match->addresses, a)) match->addresses.push_back(a);
    if (in.identity && (!match->identity || incoming_wins(*match, in, limit))) {
      match->identity = in.identity;
      match->identity_updated_at = in.identity_updated_at;
    }
  }
  std::erase_if(section.peer_nodes, [](const config::PeerEntry& e) { return !e.node_id && e.addresses.empty(); });

  RosterApplyOutcome out;
  prune_stale_ports(section.peer_nodes, peer_ports, out.dropped_addresses);
  apply_removed_addresses(section, out.dropped_addresses);

  out.dial_addresses = section.peers;
  for (const auto& e : section.peer_nodes)
    for (const auto& a : e.addresses)
      if (!own.contains(a) && !contains(out.dial_addresses, a)) out.dial_addresses.push_back(a);
  for (const auto& e : section.peer_nodes) {
    if (!e.node_id || !e.identity) continue;
    if (auto held = local_pins.find(*e.node_id); held != local_pins.end() && held->second == *e.identity) continue;
    auto key = identity::parse_identity_hex(*e.identity);
    if (!key) continue;
    out.changed_pins.push_back({*e.node_id, key->key, e.identity_updated_at.value_or(0)});
  }
  for (const auto& a : out.dial_addresses) {
    bool known = contains(old_peers, a);
    for (const auto& e : old_nodes) known = known || contains(e.addresses, a);
    if (!known) ++out.new_address_count;
  }
  out.changed = section.peers != old_peers || section.peer_nodes != old_nodes;
  return out;
}

}  // namespace wendro::daemon::cluster_bridge
