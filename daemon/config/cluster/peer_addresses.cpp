#include "daemon/config/cluster/peer_addresses.hpp"

#include <algorithm>

namespace wendro::config {

std::string_view address_host(std::string_view address) {
  if (address.starts_with("tunnel:")) return address;
  if (auto bracket = address.find(']'); bracket != std::string_view::npos) return address.substr(0, bracket + 1);
  if (auto colon = address.rfind(':'); colon != std::string_view::npos) return address.substr(0, colon);
  return address;
}

bool screen_peer_address(const std::set<std::string, std::less<>>& claimed_hosts,
                         const std::set<std::string, std::less<>>& kept_hosts, std::vector<std::string>& set_aside,
                         std::string_view address) {
  std::string_view host = address_host(address);
  if (!claimed_hosts.contains(host) || kept_hosts.contains(host)) return true;
  if (std::find(set_aside.begin(), set_aside.end(), address) == set_aside.end()) set_aside.emplace_back(address);
  return false;
}

std::optional<RosterIdentity> changed_roster_identity(const std::map<Uuid, std::string>& pinned,
                                                      const PeerEntry& entry) {
  if (!entry.node_id || !entry.identity) return std::nullopt;
  if (auto it = pinned.find(*entry.node_id); it != pinned.end() && it->second == *entry.identity) return std::nullopt;
  auto key = identity::parse_identity_hex(*entry.identity);
  if (!key) return std::nullopt;
  return RosterIdentity{*key, *entry.node_id, entry.identity_updated_at};
}

}  // namespace wendro::config
