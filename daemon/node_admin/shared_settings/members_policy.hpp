#pragma once
// The members policy: the people who may work on this node as team members, with the OS
// accounts each may run work as. Kept in config.toml (`cluster_members`); every change stamps it
// anew so that the newest copy wins when peers exchange it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon/server/identity.hpp"
#include "daemon/config/sections/cluster.hpp"
#include "daemon/node_admin/services.hpp"
#include "protocol/cluster/membership.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::node_admin {

// The stamp of a change: the current time, but always past the stamp it replaces.
std::int64_t next_revision(std::int64_t now_ms, std::int64_t previous);

config::ClusterMember member_from_wire(const ClusterMember& m);
ClusterMembersConfig members_to_wire(const config::ClusterMembersConfig& policy);

// The entry trimmed and checked, or the text that refuses it.
Result<config::ClusterMember> normalize_cluster_member(config::ClusterMember member);
// The stored policy (none: empty) with `member` in place of its account's entries, sorted by
// lower-cased display name.
config::ClusterMembersConfig upsert_member(const std::optional<config::ClusterMembersConfig>& stored,
                                                 config::ClusterMember member, std::int64_t now_ms);
config::ClusterMembersConfig members_without(const std::optional<config::ClusterMembersConfig>& stored,
                                                    std::string_view account_id, std::int64_t now_ms);
// The whole policy, or only the entry of `account_id` (none when it is not listed), with the
// policy's stamp.
config::ClusterMembersConfig members_view(const std::optional<std::string>& account_id,
                                          const config::ClusterMembersConfig& policy);
// A team member sees only their own entry; everyone else the whole policy.
config::ClusterMembersConfig members_visible_to(const ConnectionIdentity* identity,
                                                const config::ClusterMembersConfig& policy);

// The requests; each answers one `members` or `error` reply.
std::vector<ServerMessage> list_members(const NodeAdminServices& services, const ConnectionIdentity* identity);
std::vector<ServerMessage> save_member(const NodeAdminServices& services, const ClusterMember& member,
                                       std::int64_t now_ms);
std::vector<ServerMessage> remove_member(const NodeAdminServices& services, std::string_view account_id,
                                         std::int64_t now_ms);

// A peer's copy, taken in only when its stamp is newer than the stored one and it was saved.
// The caller holds the configuration's writer lock; `config` is the copy being edited.
bool apply_synced_members_policy(config::DaemonConfig& config, const config::ClusterMembersConfig& incoming,
                                 const std::filesystem::path& config_path);

}  // namespace wendro::daemon::node_admin
