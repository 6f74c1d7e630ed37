/*
 * Tests open member connections against the current policy: the feature must be on, the
 * certificate unexpired, the account still listed and its OS users for this node unchanged. One
 * failed condition makes the connection no longer current.
 */
#include "daemon/auth/member_checks.hpp"

#include <algorithm>

namespace wendro::daemon {

bool is_member_certificate_text(std::string_view credential) { return credential.starts_with("mbr1."); }

// A node's own entry replaces the "*" entry and is not merged with it, so an empty list there
// means no users.
std::vector<std::string> member_os_users_for_node(const config::ClusterMember& member, const std::string& node_key) {
  if (auto it = member.os_users.find(node_key); it != member.os_users.end()) return it->second;
  if (auto it = member.os_users.find("*"); it != member.os_users.end()) return it->second;
  return {};
}

bool member_connection_current(const MemberIdentity& identity, bool members_on,
                               const std::optional<config::ClusterMembersConfig>& policy, const std::string& node_key,
                               std::chrono::system_clock::time_point now) {
  if (!members_on || !policy) return false;
  const auto expiry = std::chrono::system_clock::time_point(std::chrono::milliseconds(identity.expires_at_ms));
  // The expiry instant itself already counts as expired.
  if (!(now < expiry)) return false;
  const auto entry = std::ranges::find(policy->members, identity.account_id, &config::ClusterMember::account_id);
  if (entry == policy->members.end()) return false;
  // Order counts: {"a", "b"} and {"b", "a"} differ, so reordering the list in the policy ends the
  // match.
  return member_os_users_for_node(*entry, node_key) == identity.os_users;
}

bool member_connection_still_valid(const config::DaemonConfig& config, const MemberIdentity& identity, bool members_on,
                                   std::chrono::system_clock::time_point now) {
  std::string node_key;
  if (config.cluster && config.cluster->node_id) node_key = config.cluster->node_id->to_string();
  return member_connection_current(identity, members_on, config.cluster_members, node_key, now);
}

}  // namespace wendro::daemon
