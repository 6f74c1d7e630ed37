#pragma once
// Cluster membership: signed member records, the members policy, the roster's nodes and the
// marks of removed nodes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro {

// An issuer's signed statement that a node, known by its identity key, is admitted or not.
struct MemberRecord {
  Uuid node_id;
  std::string identity;  // 64 lowercase hex characters; checked by the membership code, not here
  bool admitted = false;
  std::int64_t updated_at = 0;  // ms since the Unix epoch
  Uuid issuer;
  std::string issuer_identity;
  std::string signature;  // 128 lowercase hex characters
};
REC_DECLARE(MemberRecord)

enum class MemberRole : std::uint8_t { Member, Owner };
REC_DECLARE(MemberRole)
// "Member" or "Owner", as people read it.
std::string_view member_role_display(MemberRole role);

// One person of the members policy on shared nodes.
struct ClusterMember {
  std::string account_id;
  std::string display_name;
  MemberRole role = MemberRole::Member;
  std::optional<std::string> default_os_user;
  std::map<std::string, std::vector<std::string>> os_users;  // node (or every node) -> OS users
  std::optional<std::string> claude_account;
};
REC_DECLARE(ClusterMember)

struct ClusterMembersConfig {
  std::vector<ClusterMember> members;
  std::int64_t updated_at = 0;
};
REC_DECLARE(ClusterMembersConfig)

// A roster node: every field may be missing.
struct PeerEntry {
  std::optional<Uuid> node_id;
  std::optional<std::string> name;
  std::vector<std::string> addresses;
  std::optional<std::string> identity;
  std::optional<std::int64_t> identity_updated_at;
};
REC_DECLARE(PeerEntry)

struct NodeRemoval {
  Uuid node_id;
  bool removed = false;
  std::int64_t updated_at = 0;
};
REC_DECLARE(NodeRemoval)

}  // namespace wendro
