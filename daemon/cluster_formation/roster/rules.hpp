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

#include "daemon/config/sections/cluster.hpp"
#include "util/crypto/bytes.hpp"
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

// A roster entry's pin: node id, key and stamp (0 without one). Entries without an id or an
// identity give none; a malformed identity is skipped with a warning.
struct RosterPin {
  Uuid node_id;
  crypto::Key32 key{};
  std::int64_t stamp = 0;
};
std::vector<RosterPin> roster_identity_pins(const std::vector<config::PeerEntry>& peer_nodes);

// Writes a new pin for a known node: its entry (made from what the live cluster lists of it when
// the roster has none; none listed fails "Node {} is not known to this cluster.") takes the
// identity, stamped `now_ms`, or one past a stamp up to five minutes ahead. The node's label
// (its roster name, else its id text) and the stamp.
struct ListedNode {
  std::optional<std::string> display_name;
  std::string peer_address;
  std::optional<std::string> tunnel_endpoint_id;
};
struct PinnedLabel {
  std::string label;
  std::int64_t stamp = 0;
};
Result<PinnedLabel> pin_roster_identity(config::ClusterSection& section, const Uuid& node_id, const std::string& identity,
                                        std::int64_t now_ms, const std::optional<ListedNode>& listed);

// Roster addresses that no known node owns: bare peers, then addresses of entries without a
// node id, when their host is not one of this node's advertise hosts or a known node's host.
std::vector<std::string> unowned_roster_addresses(const config::ClusterSection& section);
// Records an unowned address as removed and drops every unowned address on a removed host
// (entries left without addresses go too); the dropped addresses. An address that is not
// unowned fails with the text the user is shown.
Result<std::vector<std::string>> remove_unowned_address(config::ClusterSection& section, const std::string& address);

// A node's addresses: the transport's address first, then its roster entries' addresses, each
// distinct non-empty text once.
std::vector<std::string> collect_node_addresses(const config::ClusterSection& section, const Uuid& node_id,
                                                const std::optional<std::string>& transport_address);
// Drops the bare peers on one of the addresses' hosts and the node's roster entries (by id, or
// listing one of the addresses).
void forget_node_addresses(config::ClusterSection& section, const Uuid& node_id, const std::vector<std::string>& addresses);

// Drops each node's addresses and roster entries (as `forget_node_addresses` does, with the
// transport's address for it first); for each node, in order, the addresses removed for it.
struct KnownAddress {
  Uuid node_id;
  std::string address;
};
struct DroppedNode {
  Uuid node_id;
  std::vector<std::string> addresses;
};
std::vector<DroppedNode> drop_nodes_from_cluster_section(config::ClusterSection& section, const std::vector<Uuid>& node_ids,
                                                         const std::vector<KnownAddress>& known);

// The stamp of a token rotation: the larger of now and the previous stamp plus one (saturating).
std::int64_t next_rotation_stamp(const std::optional<std::int64_t>& previous, std::int64_t now_ms);
// "{note}; updated={ids}; revoked={ids}", ids joined by ",".
std::string rotation_audit_detail(std::string_view note, const std::vector<Uuid>& updated, const std::vector<Uuid>& revoked);

// The display name as stored: trimmed; none when blank.
std::optional<std::string> normalize_display_name(std::string_view name);
// "Node renamed to \"{name}\"", or "Node name cleared".
std::string rename_message(std::string_view name);

}  // namespace wendro::daemon::cluster_formation
