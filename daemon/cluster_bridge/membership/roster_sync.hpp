#pragma once
// Merging the roster a peer sends with its cluster configuration into this node's section. A
// peer may state its own identity but never replace the one pinned for another node; bad or
// far-future identities are ignored; between competing identities the later stamp wins and
// equal stamps go to the greater text, so that every node ends with the same roster. This
// node's own addresses never enter it, and an address an incoming entry claims leaves the
// other nodes' entries. Addresses are compared whole: nodes may share a host.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "daemon/config/sections/cluster.hpp"
#include "util/crypto/bytes.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::cluster_bridge {

struct PinChange {
  Uuid node_id;
  crypto::Key32 identity{};
  std::int64_t identity_updated_at = 0;  // 0 when unset
  bool operator==(const PinChange&) const = default;
};

struct RosterApplyOutcome {
  std::vector<std::string> dropped_addresses;  // taken out by the pruning steps
  std::vector<std::string> dial_addresses;     // the new peers, then every roster address not this node's
  std::vector<PinChange> changed_pins;         // roster identities new or different
  std::size_t new_address_count = 0;           // dial addresses the roster did not hold before
  bool changed = false;                        // `peers` or `peer_nodes` differ
};

// `known_pins`: the identities the node layer pins for the incoming entries' nodes;
// `peer_ports`: the peer port each node announces. `now_ms` bounds the accepted stamps.
RosterApplyOutcome apply_synced_roster(config::ClusterSection& section, const std::vector<std::string>& peers,
                                       std::vector<config::PeerEntry> incoming, const Uuid& sender, const Uuid& self,
                                       const std::map<Uuid, std::string>& known_pins,
                                       const std::map<Uuid, std::uint16_t>& peer_ports, std::int64_t now_ms);

}  // namespace wendro::daemon::cluster_bridge
