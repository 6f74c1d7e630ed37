#pragma once
// `[cluster]` and the top-level `cluster_members`: the node's cluster identity, peers, removal
// marks, signed membership records, and the members policy.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro::config {

inline constexpr std::uint16_t kDefaultPeerPort = 9179;

// One known peer of `[[cluster.peer_nodes]]`.
struct PeerEntry {
  std::optional<Uuid> node_id;
  std::optional<std::string> name;
  std::vector<std::string> addresses;
  std::optional<std::string> identity;  // pinned identity key, 64 lowercase hex characters
  std::optional<std::int64_t> identity_updated_at;
  bool operator==(const PeerEntry&) const = default;
};

// A removal mark of `[[cluster.removed_nodes]]`.
struct NodeRemoval {
  Uuid node_id;
  bool removed = false;
  std::int64_t updated_at = 0;
  bool operator==(const NodeRemoval&) const = default;
};

// A signed admission or revocation of a node's identity key, as stored in `[[cluster.members]]`.
struct MemberRecord {
  Uuid node_id;
  std::string identity;
  bool admitted = false;
  std::int64_t updated_at = 0;
  Uuid issuer;
  std::string issuer_identity;
  std::string signature;
  bool operator==(const MemberRecord&) const = default;
};

struct ClusterSection {
  std::optional<Uuid> node_id;
  std::vector<std::string> peers;
  std::uint16_t peer_port = kDefaultPeerPort;
  std::string cluster_token;  // secret; empty: none yet
  std::vector<MemberRecord> members;
  std::optional<std::int64_t> cluster_token_rotated_at;
  std::optional<std::string> advertise_address;  // older single-address form, never written
  std::vector<std::string> advertise_addresses;
  std::optional<std::string> display_name;
  std::vector<PeerEntry> peer_nodes;
  std::vector<NodeRemoval> removed_nodes;
  std::vector<std::string> removed_addresses;
  // Absent: every node of the cluster may control this one; a list (even empty): only those.
  std::optional<std::vector<Uuid>> controllers;
  bool operator==(const ClusterSection&) const = default;
};

enum class MemberRole : std::uint8_t { member, owner };

// A person who may sign in to the node as a team member.
struct ClusterMember {
  std::string account_id;
  std::string display_name;
  MemberRole role = MemberRole::member;
  std::optional<std::string> default_os_user;
  std::map<std::string, std::vector<std::string>> os_users;  // node key to OS user names
  std::optional<std::string> claude_account;
  bool operator==(const ClusterMember&) const = default;
};

struct ClusterMembersConfig {
  std::vector<ClusterMember> members;
  std::int64_t updated_at = 0;
  bool operator==(const ClusterMembersConfig&) const = default;
};

REC_DECLARE(PeerEntry)
REC_DECLARE(NodeRemoval)
REC_DECLARE(MemberRecord)
REC_DECLARE(ClusterSection)
REC_DECLARE(MemberRole)
REC_DECLARE(ClusterMember)
REC_DECLARE(ClusterMembersConfig)

}  // namespace wendro::config
