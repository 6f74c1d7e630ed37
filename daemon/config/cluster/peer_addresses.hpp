#pragma once
// Peer addresses and roster identities as the cluster's roster synchronisation screens them.
// An address is "host:port", "[v6]:port" or "tunnel:" followed by a tunnel endpoint.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/config/sections/cluster.hpp"
#include "util/identity/node_identity.hpp"
#include "util/uuid.hpp"

namespace wendro::config {

// The host part, by which two addresses that differ only in the port name one machine: a tunnel
// address whole, a bracketed address up to its "]", else the text before the last ":". Nothing is
// parsed or resolved; a bare IPv6 address without brackets is cut at its last colon.
std::string_view address_host(std::string_view address);

// Whether to keep `address`: kept unless `claimed_hosts` holds its host and `kept_hosts` does
// not; a dropped address is added to `set_aside` once.
bool screen_peer_address(const std::set<std::string, std::less<>>& claimed_hosts,
                         const std::set<std::string, std::less<>>& kept_hosts, std::vector<std::string>& set_aside,
                         std::string_view address);

struct RosterIdentity {
  identity::NodeIdentity key;
  Uuid node_id;
  std::optional<std::int64_t> stamp;  // identity_updated_at, Unix milliseconds
  bool operator==(const RosterIdentity&) const = default;
};

// The identity a roster entry brings when it differs from the one pinned for its node; none for
// an entry without node id or identity, for an unchanged pin and for a malformed identity.
std::optional<RosterIdentity> changed_roster_identity(const std::map<Uuid, std::string>& pinned,
                                                      const PeerEntry& entry);

}  // namespace wendro::config
