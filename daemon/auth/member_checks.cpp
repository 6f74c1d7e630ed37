#include "daemon/auth/member_checks.hpp"

#include <algorithm>

#include "daemon/config/config_derived.hpp"
#include "util/identity/member_certificate.hpp"

namespace wendro::daemon {

bool is_member_certificate_text(std::string_view credential) { return credential.starts_with("mbr1."); }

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
  if (!(now < expiry)) return false;
  const auto entry = std::ranges::find(policy->members, identity.account_id, &config::ClusterMember::account_id);
  if (entry == policy->members.end()) return false;
  return member_os_users_for_node(*entry, node_key) == identity.os_users;
}

bool member_connection_still_valid(const config::DaemonConfig& config, const MemberIdentity& identity, bool members_on,
                                   std::chrono::system_clock::time_point now) {
  return member_connection_current(identity, members_on, config.cluster_members, member_node_key(config), now);
}

std::string member_node_key(const config::DaemonConfig& config) {
  if (config.cluster && config.cluster->node_id) return config.cluster->node_id->to_string();
  return {};
}

std::vector<identity::NodeIdentity> member_certificate_issuers(const config::DaemonConfig& config,
                                                               const identity::NodeIdentity& own) {
  std::vector<identity::NodeIdentity> issuers{own};
  if (!config.cluster) return issuers;
  // A peer that may not control this node cannot let anyone in here either.
  const auto controllers = config::configured_id_set(config);
  for (const auto& peer : config.cluster->peer_nodes) {
    if (!peer.identity) continue;
    if (controllers && (!peer.node_id || !controllers->contains(*peer.node_id))) continue;
    if (auto key = identity::parse_identity_hex(*peer.identity)) issuers.push_back(*key);
  }
  return issuers;
}

std::variant<MemberIdentity, MemberRefusal> admit_member_certificate(const config::DaemonConfig& config,
                                                                     std::string_view certificate,
                                                                     const identity::NodeIdentity& own, bool members_on,
                                                                     std::chrono::system_clock::time_point now) {
  if (!members_on) return MemberRefusal{"members_off", "team member sign-in is not enabled on this node"};
  const auto issuers = member_certificate_issuers(config, own);
  auto cert = identity::read_member_certificate(certificate, issuers);
  if (!cert) return MemberRefusal{"member_cert_rejected"};
  const auto expiry = std::chrono::system_clock::time_point(std::chrono::milliseconds(cert->expires_at_ms));
  if (!(now < expiry)) return MemberRefusal{"member_cert_rejected"};
  if (!config.cluster_members) return MemberRefusal{"not_a_member"};
  const auto& members = config.cluster_members->members;
  const auto entry = std::ranges::find(members, cert->account_id, &config::ClusterMember::account_id);
  if (entry == members.end()) return MemberRefusal{"not_a_member"};
  return MemberIdentity{.account_id = entry->account_id,
                        .display_name = entry->display_name,
                        .os_users = member_os_users_for_node(*entry, member_node_key(config)),
                        .default_os_user = entry->default_os_user,
                        .expires_at_ms = cert->expires_at_ms};
}

}  // namespace wendro::daemon
