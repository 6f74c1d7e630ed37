/*
 * Moves an agent's workspace when the account the agent runs as cannot use it.
 * relocate_unreachable_workspace checks the folder's permission bits, asks relocation_target for a
 * new place, moves the folder where the kind calls for it, and then stores and broadcasts the new
 * path. Just folders in the daemon's default locations are moved; for others the agent row comes
 * back unchanged. The row is updated last, so an error before that leaves the agent pointing at
 * its old folder.
 */
#include "daemon/agent/workspace/reach.hpp"

#include <grp.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "daemon/agent/transcript_writer.hpp"
#include "daemon/agent/workspace/rename.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/db/agents/updates.hpp"
#include "util/platform/os_users.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::agent {

namespace fs = std::filesystem;

namespace {

const Log& agent_log() {
  static const Log l("wendro_daemon::server::agent_handlers");
  return l;
}

std::vector<gid_t> groups_of(const platform::Account& account) {
  int count = 32;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  // A negative result means the buffer was too small, and count then holds the size needed. An
  // account in 40 groups fails with 32 entries, and the second call gets 40. If that fails too,
  // the primary group alone is used.
  if (::getgrouplist(account.name.c_str(), account.gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(account.name.c_str(), account.gid, groups.data(), &count) < 0) return {account.gid};
  }
  groups.resize(static_cast<std::size_t>(count));
  return groups;
}

// The permission bits that apply to the account: owner, group, or everyone else.
mode_t granted(const struct stat& st, const platform::Account& account, const std::vector<gid_t>& groups) {
  // The first class that fits decides, as in the kernel: an owner is not helped by wider group
  // bits. Mode 0750 gives the owner 7, a group member 5 and everyone else 0.
  if (st.st_uid == account.uid) return (st.st_mode >> 6) & 7;
  if (std::find(groups.begin(), groups.end(), st.st_gid) != groups.end()) return (st.st_mode >> 3) & 7;
  return st.st_mode & 7;
}

// Compares text after removing "." and ".." parts, without touching the disk, so symbolic links
// are not resolved.
bool same_path(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

// A normalised "/a/b/" still ends in an empty file name, and its parent_path is "/a/b". The root
// is returned as it is.
fs::path without_trailing_separator(const fs::path& p) {
  auto n = p.lexically_normal();
  if (n.has_filename() || n == n.root_path()) return n;
  return n.parent_path();
}

}  // namespace

// Walks from the root down and needs the execute bit on every folder, plus read and write on the
// last. For "/root/wendro" with "/root" at mode 0700, another account already fails at "/root".
// Root passes without a check.
bool is_path_reachable_by_user(const platform::Account& account, const fs::path& path) {
  if (account.uid == 0) return true;
  const auto groups = groups_of(account);
  fs::path at;
  const auto target = without_trailing_separator(path);
  for (const auto& part : target) {
    at /= part;
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0) return true;  // what is missing is made for the agent
    const mode_t bits = granted(st, account, groups);
    // Holds because target has no trailing separator; with one, the walk would end in an empty
    // part.
    const bool last = at == target;
    if (!(bits & 1)) return false;
    if (last && (bits & 6) != 6) return false;
  }
  return true;
}

// Works on paths alone and returns nothing when the workspace should stay. Common agents move from
// the daemon home's "wendro" to the one in the run-as home, and project and notes folders never
// move.
std::optional<fs::path> relocation_target(AgentWorkspaceKind kind, const fs::path& workspace, const RelocationRoots& roots) {
  const auto folder = without_trailing_separator(workspace);
  if (kind == AgentWorkspaceKind::Common) {
    if (!roots.daemon_home || !roots.run_as_home) return std::nullopt;
    const auto old_root = *roots.daemon_home / "wendro", new_root = *roots.run_as_home / "wendro";
    if (same_path(folder, old_root) && !same_path(folder, new_root)) return new_root;
    return std::nullopt;
  }
  if (kind == AgentWorkspaceKind::Project || kind == AgentWorkspaceKind::Notes) return std::nullopt;
  const auto parent = folder.parent_path();
  // A folder directly inside one of the two default roots qualifies; one chosen elsewhere, or
  // nested deeper, stays. The folder keeps its name: "/data/chat-workspaces/alpha" with data_dir
  // "/data" becomes "alpha" under target_workspaces.
  const bool in_default = (roots.data_dir && same_path(parent, *roots.data_dir / "chat-workspaces")) ||
                          (roots.daemon_home && same_path(parent, *roots.daemon_home / "wendro-chats"));
  if (!in_default || !folder.has_filename()) return std::nullopt;
  auto target = roots.target_workspaces / folder.filename();
  if (same_path(target, folder)) return std::nullopt;
  return target;
}

Result<void> move_agent_workspace_folder(const fs::path& target, const fs::path& old) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return failf("failed to create agent workspace root {}", target.parent_path().string());
  // An existing target is left as it is and nothing is moved over it. A failed rename, for example
  // across file systems, is just logged, and the caller still switches the agent to the new path.
  if (fs::exists(old, ec) && !fs::exists(target, ec)) {
    fs::rename(old, target, ec);
    if (ec)
      agent_log().warn("could not move the agent workspace; recreating it at the new location",
                       {kv("from", old.string()), kv("to", target.string()), kv("error", ec.message())});
  }
  return {};
}

// The row is stored before the broadcast, so clients hear of the new folder once the database has
// it. An empty result means the agent no longer exists.
Result<db::AgentInfoRow> repoint_agent_workspace(const AgentServices& s, const db::AgentInfoRow& agent, const fs::path& folder) {
  auto row = db::set_agent_workspace_dir(*s.db, agent.id, text::lossy_utf8(folder.string()));
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return failf("agent {} not found", agent.id);
  broadcast_agent(s, **row);
  agent_log().info("moved an agent workspace its run-as account could not reach",
                   {kv("agent_id", agent.id), kv("from", agent.workspace_dir), kv("workspace", folder.string())});
  return std::move(**row);
}

Result<db::AgentInfoRow> relocate_unreachable_workspace(const AgentServices& s, const db::AgentInfoRow& agent,
                                                        const std::optional<std::string>& run_as) {
  if (!run_as) return agent;
  const auto users = platform::OsUsers::current();
  // Only a daemon that acts for every account starts agents as another one.
  if (!users.acts_for_everyone()) return agent;
  auto account = platform::lookup_account(*run_as);
  // An unknown account is treated like a reachable folder: the agent stays where it is.
  if (!account || is_path_reachable_by_user(*account, agent.workspace_dir)) return agent;
  RelocationRoots roots{.daemon_home = users.own_home(), .run_as_home = platform::agent_user_home(users, run_as),
                        .data_dir = s.data_dir};
  // Common agents skip this because relocation_target takes their new folder from run_as_home and
  // does not read target_workspaces.
  if (agent.workspace_kind != AgentWorkspaceKind::Common) {
    auto target_root = agent_workspaces_folder(s, run_as);
    if (!target_root) return std::unexpected(std::move(target_root.error()));
    roots.target_workspaces = *target_root;
  }
  auto target = relocation_target(agent.workspace_kind, agent.workspace_dir, roots);
  if (!target) return agent;
  // For a common agent just the stored path changes; the old folder and its files stay in place.
  if (agent.workspace_kind != AgentWorkspaceKind::Common)
    if (auto moved = move_agent_workspace_folder(*target, agent.workspace_dir); !moved)
      return std::unexpected(std::move(moved.error()));
  return repoint_agent_workspace(s, agent, *target);
}

}  // namespace wendro::daemon::agent
