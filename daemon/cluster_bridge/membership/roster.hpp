#pragma once
// The cluster section as this node reads and keeps it: the pinned peers, the member records
// it admits them with, the identities it learns, the address rules, and the wire forms the
// cluster library takes. Pure functions over the section: the bridge saves what they change.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/config/sections/cluster.hpp"
#include "protocol/cluster/membership.hpp"
#include "util/crypto/bytes.hpp"
#include "util/error.hpp"
#include "util/identity/node_identity.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::cluster_bridge {

// A roster entry with both a node id and an identity.
struct PinnedPeer {
  Uuid node_id;
  crypto::Key32 key{};
  std::optional<std::int64_t> updated_at;  // ms since the Unix epoch
};

// Every `peer_nodes` entry with a node id and an identity; the first identity that does not
// read ends the list with "a [[cluster.peer_nodes]] identity is malformed".
Result<std::vector<PinnedPeer>> pinned_peers_from_settings(const std::vector<config::PeerEntry>& peer_nodes);

// One admitted record per pinned peer, in roster order, issued and signed by this node: not for
// this node's id or key, not for a removed node, not for an identity `members` already names,
// one per identity. None without a node id.
std::vector<config::MemberRecord> pinned_peer_member_records(const config::ClusterSection& section,
                                                             const identity::IdentityKeyPair& own, std::int64_t now_ms);
// Fills an empty `members` with those records; true when it did (the caller saves).
bool admit_pinned_peers(config::ClusterSection& section, const identity::IdentityKeyPair& own, std::int64_t now_ms);

// The host part of a peer address: a "tunnel:" address whole, up to and including the first
// "]", else before the last ":", else the whole text.
std::string_view address_host(std::string_view address);
// This node's peer address as its peers dial it: the host of the first advertise address and
// the peer port; none without an advertise address or with an empty host.
std::optional<std::string> own_peer_address(const config::ClusterSection& section);

// A learned identity for a roster node (first contact): stored when newer (a stamp more than
// five minutes ahead is refused; a stored one that far ahead counts as oldest); at equal stamps
// the greater text wins. True when something was stored.
bool record_peer_identity(std::vector<config::PeerEntry>& peer_nodes, const Uuid& node_id,
                             const std::string& identity, std::int64_t stamp_ms, std::int64_t now_ms);

// The wire forms, field for field.
::wendro::MemberRecord wire_member(const config::MemberRecord& r);
config::MemberRecord stored_member(const ::wendro::MemberRecord& r);
::wendro::PeerEntry wire_peer_entry(const config::PeerEntry& e);
::wendro::NodeRemoval wire_removal(const config::NodeRemoval& r);

}  // namespace wendro::daemon::cluster_bridge
