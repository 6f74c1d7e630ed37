#pragma once
// The rules that forming a cluster applies to the `[cluster]` section: which roster a node
// accepts, how an adopted node enters the roster, which removal marks an adoption lifts, and
// the roster and members an adopted node is handed. Pure functions: the handlers lock, save
// and send.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/config/cluster_section.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::cluster_formation {

// The roster to store: the first entry whose identity is not 64 hexadecimal characters fails
// with "the roster entry for {} has an invalid identity" (its node id, else its first address,
// else "an unnamed node"); entries that name this node (same node id, or same identity text)
// are dropped; the rest keep their order.
Result<std::vector<config::PeerEntry>> validate_roster(const std::vector<config::PeerEntry>& roster,
                                                       const std::optional<Uuid>& own_node_id, std::string_view own_identity);

// Records `removed` for the node: the mark's stamp becomes the larger of `now_ms` and its
// previous stamp plus one; a node without a mark gets one.
void lift_node_removal(config::ClusterSection& section, const Uuid& node_id, bool removed, std::int64_t now_ms);

// Puts an adopted node into the roster: bare peer addresses no entry lists become entries of
// their own; the node's entry is found by node id, else by an address on the same host, else
// appended; it takes the id and name when given, the address when it lacks it, and the identity
// with its stamp.
void upsert_roster_entry(config::ClusterSection& section, const std::optional<Uuid>& node_id,
                         const std::optional<std::string>& name, const std::string& address, const std::string& identity,
                         std::int64_t stamp_ms);

// The address an adopting node gives its peers: the one the request names, else the first
// stored advertise address, else the first detected address that is not a loopback host.
std::optional<std::string> choose_adoption_advertise_address(const std::optional<std::string>& requested,
                                                             const std::vector<std::string>& stored,
                                                             const std::vector<std::string>& detected);
// The host of an advertise address joined with the peer port.
std::string peer_address_of(std::string_view advertise_address, std::uint16_t peer_port);

// What the adopted node is handed as its roster: this node first (id, name, its advertise
// address, identity stamped now), then the configured entries that are not the remote (by id,
// or every address on the remote's host), then bare peer addresses no entry lists and not on
// the remote's host.
struct OwnRosterEntry {
  std::optional<Uuid> node_id;
  std::optional<std::string> name;
  std::string advertise_address;
  std::string identity_hex;
  std::int64_t now_ms = 0;
};
std::vector<config::PeerEntry> roster_for_adopted_node(const std::optional<config::ClusterSection>& section,
                                                       const OwnRosterEntry& own, const Uuid& remote_id,
                                                       std::string_view remote_host);

// `members` without any record for `record`'s identity, then `record`.
std::vector<config::MemberRecord> members_with_admission(std::vector<config::MemberRecord> members,
                                                         const config::MemberRecord& record);

// A connected peer of the remote that this cluster knows (by node id, or by the host of its
// peer address) lets the adoption go on; a remote whose connected peers are all unknown is in
// another cluster. The known ids and hosts come from the roster and the bare peer addresses.
struct KnownNodes {
  std::vector<Uuid> ids;
  std::vector<std::string> hosts;
};
KnownNodes known_nodes_of(const std::optional<config::ClusterSection>& section);

// Merges what a live link tells of a peer into the roster: its entry (by id, else an unnamed
// entry listing its address) takes the id, the name, the address, the "tunnel:" address and a
// first identity (a pinned identity is never replaced); the address's host leaves every other
// entry, and entries left without addresses are dropped. True when the section changed.
struct LivePeer {
  Uuid node_id;
  std::optional<std::string> display_name;
  std::string address;
  std::optional<std::string> tunnel_endpoint_id;
  std::optional<std::string> identity;
};
bool record_live_peer(config::ClusterSection& section, const LivePeer& peer);

}  // namespace wendro::daemon::cluster_formation
