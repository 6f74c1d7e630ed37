/*
 * Holds the rules for the list of team members and answers the requests that read or change it. A
 * save goes from the wire form through normalization into an upsert, a removal goes through a
 * filter, and both end in one helper that edits the configuration and answers with the resulting
 * policy. The functions that compute a new policy work on copies, so they can run inside the edit
 * callback on whatever policy is stored at that moment. A peer's copy takes a separate path that
 * keeps the peer's stamp instead of making a new one.
 */
#include "daemon/node_admin/shared_settings/members_policy.hpp"

#include <algorithm>

#include "daemon/config/file/save.hpp"
#include "daemon/node_admin/config_edit.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/admin.hpp"
#include "util/log/log.hpp"
#include "util/text/case_map.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::node_admin {

namespace {

const log::Log& log() {
  static const log::Log l("wendro_daemon::server::member_handlers");
  return l;
}

std::string trimmed(std::string_view s) { return std::string(text::trim_unicode_space(s)); }

ServerMessage error_reply(std::string message) { return ServerMessage::make(server_message::Error{std::move(message)}); }

ServerMessage members_reply(const config::ClusterMembersConfig& policy) {
  return ServerMessage::make(server_message::Members{members_to_wire(policy)});
}

// Puts `next` in place of the stored policy; the stored one stays when the save fails.
std::vector<ServerMessage> store_policy(const NodeAdminServices& services, const std::function<config::ClusterMembersConfig(
                                                                              const std::optional<config::ClusterMembersConfig>&)>& next,
                                        std::string_view done) {
  // Filled inside the edit callback and read only after the save succeeded, so the log line and
  // the reply show what was written.
  config::ClusterMembersConfig stored;
  auto edit = edit_config_if_saved(
      services,
      [&](config::DaemonConfig& c) -> std::optional<std::string> {
        // The new policy is worked out from the configuration being edited, not from a snapshot
        // taken earlier, so that the stamp and the entries build on the policy they replace.
        stored = next(c.cluster_members);
        c.cluster_members = stored;
        return std::nullopt;
      },
      {"user", "members policy"});
  if (!edit.saved) return {error_reply("failed to save the members policy: " + edit.saved.error().chain().front())};
  log().info(done, {log::kv("members", stored.members.size()), log::kv("updated_at", stored.updated_at)});
  // The reply carries the whole policy; unlike list_members, this path does not narrow it to one
  // entry.
  return {members_reply(stored)};
}

}  // namespace

// With a previous stamp of 1000, a clock at 1000 or set back to 900 gives 1001, and a clock at
// 1500 gives 1500. Two changes within one millisecond therefore still get different, rising
// stamps.
std::int64_t next_revision(std::int64_t now_ms, std::int64_t previous) { return std::max(now_ms, previous + 1); }

// Any role other than Owner becomes the plain member role. The texts are copied untouched;
// save_member passes the result on to normalize_cluster_member for trimming.
config::ClusterMember member_from_wire(const ClusterMember& m) {
  return {.account_id = m.account_id,
          .display_name = m.display_name,
          .role = m.role == MemberRole::Owner ? config::MemberRole::owner : config::MemberRole::member,
          .default_os_user = m.default_os_user,
          .os_users = m.os_users,
          .claude_account = m.claude_account};
}

// The stamp travels with the entries because peer_copy_of turns the reply built from this into the
// copy for peers, which compare stamps.
ClusterMembersConfig members_to_wire(const config::ClusterMembersConfig& policy) {
  ClusterMembersConfig out{.members = {}, .updated_at = policy.updated_at};
  for (const auto& m : policy.members)
    out.members.push_back({.account_id = m.account_id,
                           .display_name = m.display_name,
                           .role = m.role == config::MemberRole::owner ? MemberRole::Owner : MemberRole::Member,
                           .default_os_user = m.default_os_user,
                           .os_users = m.os_users,
                           .claude_account = m.claude_account});
  return out;
}

// Works on its own copy of the entry. The OS users must be cleaned before the default OS user is
// checked, since the check looks only at the names that were kept.
Result<config::ClusterMember> normalize_cluster_member(config::ClusterMember member) {
  member.account_id = trimmed(member.account_id);
  member.display_name = trimmed(member.display_name);
  if (member.account_id.empty())
    return fail("a team member needs the account id of their Wendro online account (account_id is empty)");
  if (member.display_name.empty()) member.display_name = member.account_id;

  // Blank names are dropped, and a node left without names goes too: {"a": [" bob ", ""], "b": ["
  // "]} becomes {"a": ["bob"]}.
  std::map<std::string, std::vector<std::string>> os_users;
  for (auto& [node, names] : member.os_users) {
    std::vector<std::string> kept;
    for (const auto& name : names)
      if (auto t = trimmed(name); !t.empty()) kept.push_back(std::move(t));
    // The node key is trimmed only to see whether it is blank; the entry keeps the key as it was
    // given.
    if (trimmed(node).empty() || kept.empty()) continue;
    os_users.emplace(node, std::move(kept));
  }
  member.os_users = std::move(os_users);

  if (member.default_os_user) {
    auto name = trimmed(*member.default_os_user);
    if (name.empty()) {
      member.default_os_user.reset();
    } else {
      // The default may be listed under any node, but the match is exact, so "Bob" does not match
      // "bob". A default for a member without OS users is refused as well.
      const bool listed = std::ranges::any_of(member.os_users, [&](const auto& entry) {
        return std::ranges::find(entry.second, name) != entry.second.end();
      });
      if (!listed) return fail(fmt::format("the default OS user {} is not one of the member's OS users", name));
      member.default_os_user = std::move(name);
    }
  }
  if (member.claude_account) {
    auto account = trimmed(*member.claude_account);
    if (account.empty()) member.claude_account.reset();
    else member.claude_account = std::move(account);
  }
  return member;
}

config::ClusterMembersConfig upsert_member(const std::optional<config::ClusterMembersConfig>& stored,
                                                 config::ClusterMember member, std::int64_t now_ms) {
  config::ClusterMembersConfig next = stored.value_or(config::ClusterMembersConfig{});
  // Removes every entry of the account, so earlier duplicates shrink to one. It has to run before
  // the push, which moves away the member whose id is compared here.
  std::erase_if(next.members, [&](const auto& m) { return m.account_id == member.account_id; });
  next.members.push_back(std::move(member));
  if (next.members.size() >= 2) {
    std::vector<std::pair<std::string, config::ClusterMember>> keyed;
    // The lower-cased key is built before emplace_back moves the member into the pair, so it still
    // reads the full name.
    for (auto& m : next.members) keyed.emplace_back(text::unicode_lower(m.display_name), std::move(m));
    // "bob" and "Bob" share one key, and the stable sort keeps their order; the member just saved
    // was pushed last, so it lands after others of the same name.
    std::ranges::stable_sort(keyed, {}, [](const auto& k) -> const std::string& { return k.first; });
    next.members.clear();
    for (auto& [key, m] : keyed) next.members.push_back(std::move(m));
  }
  next.updated_at = next_revision(now_ms, stored ? stored->updated_at : 0);
  return next;
}

// An id that matches nobody leaves the entries alone, yet the result still gets a new stamp and
// counts as a change.
config::ClusterMembersConfig members_without(const std::optional<config::ClusterMembersConfig>& stored,
                                                    std::string_view account_id, std::int64_t now_ms) {
  config::ClusterMembersConfig next = stored.value_or(config::ClusterMembersConfig{});
  std::erase_if(next.members, [&](const auto& m) { return m.account_id == account_id; });
  next.updated_at = next_revision(now_ms, stored ? stored->updated_at : 0);
  return next;
}

config::ClusterMembersConfig members_view(const std::optional<std::string>& account_id,
                                          const config::ClusterMembersConfig& policy) {
  if (!account_id) return policy;
  config::ClusterMembersConfig one{.members = {}, .updated_at = policy.updated_at};
  for (const auto& m : policy.members)
    if (m.account_id == *account_id) one.members.push_back(m);
  return one;
}

config::ClusterMembersConfig members_visible_to(const ConnectionIdentity* identity,
                                                const config::ClusterMembersConfig& policy) {
  // No identity and an identity without a team member both end as nullopt, which members_view
  // answers with the whole policy.
  const auto* member = identity ? identity->member() : nullptr;
  return members_view(member ? std::optional<std::string>(member->account_id) : std::nullopt, policy);
}

std::vector<ServerMessage> list_members(const NodeAdminServices& services, const ConnectionIdentity* identity) {
  config::ClusterMembersConfig policy;
  if (services.config)
    if (auto now = services.config->snapshot(); now->cluster_members) policy = *now->cluster_members;
  return {members_reply(members_visible_to(identity, policy))};
}

std::vector<ServerMessage> save_member(const NodeAdminServices& services, const ClusterMember& member,
                                       std::int64_t now_ms) {
  // Checked before any edit starts, so a refused entry never reaches the configuration.
  auto normal = normalize_cluster_member(member_from_wire(member));
  if (!normal) return {error_reply(normal.error().chain().front())};
  return store_policy(
      services, [&](const auto& stored) { return upsert_member(stored, *normal, now_ms); }, "member saved");
}

std::vector<ServerMessage> remove_member(const NodeAdminServices& services, std::string_view account_id,
                                         std::int64_t now_ms) {
  // Saved ids were trimmed, and the comparison is exact, so the requested id is trimmed the same
  // way.
  const std::string id = trimmed(account_id);
  return store_policy(
      services, [&](const auto& stored) { return members_without(stored, id, now_ms); }, "member removed");
}

bool apply_synced_members_policy(config::DaemonConfig& config, const config::ClusterMembersConfig& incoming,
                                 const std::filesystem::path& config_path) {
  // An equal stamp counts as old: with 50 stored, 50 is turned away and 51 goes in. When no policy
  // is stored, any stamp is accepted.
  if (config.cluster_members && config.cluster_members->updated_at >= incoming.updated_at) return false;
  auto previous = std::move(config.cluster_members);
  config.cluster_members = incoming;
  // Without a file path the policy lives in memory only, and that counts as applied.
  if (config_path.empty()) return true;
  if (auto saved = config::save_config_with_origin(config_path, config, {"peer", "cluster members sync"}); !saved) {
    // Undoes the assignment above, so the caller's configuration is as it was when false is
    // returned.
    config.cluster_members = std::move(previous);
    log().warn("failed to persist synced members policy", {log::kv("error", saved.error().chain().front())});
    return false;
  }
  return true;
}

}  // namespace wendro::daemon::node_admin
