/*
 * Moves an agent into another workspace folder, and renames a folder together with the agents that
 * work in it. Both requests run as coroutines in the same order: check the request against records
 * read on the blocking pool, stop the runtimes concerned, then change the disk and the agent rows
 * in one blocking job. A refusal from the checks therefore leaves runtimes, folders and rows
 * untouched. After a row changes it is replicated and then broadcast. New names must not have the
 * shape of a generated one, because that shape marks a folder as not yet named when agents want to
 * move into it.
 */
#include "daemon/agent/workspace/rename.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "daemon/agent/replicated_agents.hpp"
#include "daemon/agent/workspace/folders.hpp"
#include "daemon/agent/programs/launch.hpp"
#include "daemon/agent/record.hpp"
#include "daemon/agent/runtime.hpp"
#include "daemon/agent/config/settings_update.hpp"
#include "daemon/agent/transcript_writer.hpp"
#include "daemon/db/agents/updates.hpp"
#include "daemon/db/agents/workspace_files.hpp"
#include "util/platform/os_users.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// The size test runs first, so the index nine from the end is in range and at least one character
// precedes the hyphen. "notes-1a2b3c4d" has 14 characters, its hyphen is at index 5 and eight
// hexadecimal digits follow, so it matches; "-1a2b3c4d" has nine and does not. Plain digits count
// as well: "build-12345678" matches.
bool looks_generated_name(std::string_view name) {
  if (Uuid::parse(name)) return true;
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  return name.size() > 9 && name[name.size() - 9] == '-' && std::all_of(name.end() - 8, name.end(), hex);
}

// Gives the text of the refusal, or nullopt for a usable name. The length is counted in bytes,
// which equals characters for a name that passes, since the loop lets through ASCII alone.
std::optional<std::string> validate_workspace_name(std::string_view name) {
  if (name.empty()) return "workspace name cannot be empty";
  if (name.size() > kMaxWorkspaceNameChars) return fmt::format("workspace name must be at most {} characters", kMaxWorkspaceNameChars);
  // True while the last character was a letter or digit, so a hyphen is accepted only right after
  // one. "a-b" passes, "a--b" fails at its second hyphen, "-a" at its first, and "a-" leaves the
  // loop with false and is refused below it.
  bool run = false;
  for (const char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      run = true;
    } else if (c == '-' && run) {
      run = false;
    } else {
      return "workspace name may only use lowercase letters, digits and single hyphens";
    }
  }
  if (!run) return "workspace name may only use lowercase letters, digits and single hyphens";
  if (looks_generated_name(name)) return fmt::format("workspace name {} looks like a generated name; pick another", name);
  return std::nullopt;
}

// An empty setting counts as unset, and a home that cannot be found falls through to the data
// folder instead of ending in an error. The result is a path only; this function creates nothing.
Result<fs::path> agent_workspaces_folder(const AgentServices& s, const std::optional<std::string>& account) {
  if (s.agent_workspaces_dir && !s.agent_workspaces_dir->empty()) return fs::path(*s.agent_workspaces_dir);
  if (auto home = platform::agent_user_home(platform::OsUsers::current(), account)) return *home / "wendro-chats";
  if (s.data_dir) return *s.data_dir / "chat-workspaces";
  return fail("no folder for agent workspaces on this node");
}

asio::awaitable<Result<void>> move_agent_to_workspace(const ServicesHandle& services, const client_message::MoveAgentToWorkspace& request) {
  const auto& s = *services;
  auto& pool = *s.blocking;
  auto agent = co_await run_blocking(pool, [&] { return load_agent_record(*s.db, request.agent_id); });
  if (!agent) co_return std::unexpected(std::move(agent.error()));
  if (agent->workspace_kind != AgentWorkspaceKind::Dedicated && agent->workspace_kind != AgentWorkspaceKind::Common)
    co_return fail("Only agents in a workspace folder, or without one, can move to another workspace.");
  // The agent's own account goes before the node's default. The same value picks the home folder
  // for the target and is checked before the move.
  const auto account = agent->run_as_user ? agent->run_as_user : s.default_run_as;

  AgentWorkspaceKind kind{};
  fs::path folder;
  if (const auto* with = std::get_if<AgentWorkspaceTarget::WithAgent>(&request.target.v)) {
    if (with->agent_id == request.agent_id) co_return Result<void>{};
    auto other = co_await run_blocking(pool, [&] { return load_agent_record(*s.db, with->agent_id); });
    if (!other) co_return std::unexpected(std::move(other.error()));
    if (other->workspace_kind == AgentWorkspaceKind::Common) {
      kind = AgentWorkspaceKind::Common;
    } else if (other->workspace_kind == AgentWorkspaceKind::Dedicated) {
      const auto name = fs::path(other->workspace_dir).filename().string();
      // Bytes that are not valid UTF-8 would be altered by lossy_utf8 when the row is written, and
      // the stored path would then no longer name the folder. A last component such as
      // "chat-1a2b3c4d" counts as unnamed and is refused too.
      if (name.empty() || !text::is_valid_utf8(name) || looks_generated_name(name))
        co_return fail("Name this workspace first (Rename workspace), then move agents into it.");
      kind = AgentWorkspaceKind::Dedicated;
    } else {
      co_return fail("Agents can only move into a workspace folder.");
    }
    folder = other->workspace_dir;
  } else if (std::holds_alternative<AgentWorkspaceTarget::Common>(request.target.v)) {
    auto found = resolve_new_agent_folder({.requested = std::nullopt,
                                        .kind = AgentWorkspaceKind::Common,
                                        .project_id = std::nullopt,
                                        .default_agent_dir = s.default_agent_dir,
                                        .home = platform::agent_user_home(platform::OsUsers::current(), account),
                                        .this_node = s.this_node,
                                        .project = s.project});
    if (!found) co_return std::unexpected(std::move(found.error()));
    kind = AgentWorkspaceKind::Common;
    folder = std::move(*found);
  } else {
    // Trimmed before the check, so spaces around the name are forgiven while spaces inside it are
    // refused.
    const std::string name(text::trim_space(std::get<AgentWorkspaceTarget::Named>(request.target.v).name));
    if (auto refused = validate_workspace_name(name)) co_return fail(*refused);
    auto base = agent_workspaces_folder(s, account);
    if (!base) co_return std::unexpected(std::move(base.error()));
    kind = AgentWorkspaceKind::Dedicated;
    // An accepted name has no slash and no dot, so the folder is a direct child of the base.
    folder = *base / name;
  }
  // Stands before the check for a running reply, so asking for the place the agent already has
  // succeeds even while it works. The kind is compared too: the same folder under another kind
  // still needs its row changed.
  if (kind == agent->workspace_kind && folder.string() == agent->workspace_dir) co_return Result<void>{};
  if (agent->activity.is_working) co_return fail("Wait for the current reply to finish before moving the agent.");
  // Must come before the stop below, so that a refused account does not cost the agent its
  // runtime.
  if (auto r = check_agent_run_as_user(account, false); !r) co_return std::unexpected(std::move(r.error()));
  if (auto stopped = co_await stop_agent_runtime(services, request.agent_id); !stopped) co_return stopped;
  co_return co_await run_blocking(pool, [&]() -> Result<void> {
    auto prepared = prepare_chat_workspace(folder, kDefaultChatInstructions);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    // Stores the path that the preparation gave back, not the one asked for, in case the two
    // differ.
    auto row = db::move_agent_workspace_row(*s.db, agent->id, kind, text::lossy_utf8(prepared->string()));
    if (!row) return std::unexpected(std::move(row.error()));
    // No row means the agent was deleted after its record was loaded at the top.
    if (!*row) return failf("agent {} disappeared while moving it", agent->id);
    if (kind == AgentWorkspaceKind::Common)
      if (auto r = db::replace_agent_workspace_entries(*s.db, agent->id, {}, Timestamp::now()); !r) return r;
    // The record carries the emptied list too, stamped now: peers take it as newer.
    if (auto r = replicate_agent(s, agent->id); !r) return r;
    broadcast_agent(s, **row);
    return {};
  });
}

// Agents share a folder when their stored paths are equal, so the rename acts on that whole group:
// all are checked, then all are stopped, then the folder moves once and the rows follow one by
// one.
asio::awaitable<Result<void>> handle_rename_agent_workspace(const ServicesHandle& services,
                                                            const client_message::RenameAgentWorkspace& request) {
  const auto& s = *services;
  auto& pool = *s.blocking;
  const std::string name(text::trim_space(request.name));
  if (auto refused = validate_workspace_name(name)) co_return fail(*refused);
  auto agent = co_await run_blocking(pool, [&] { return load_agent_record(*s.db, request.agent_id); });
  if (!agent) co_return std::unexpected(std::move(agent.error()));
  if (agent->workspace_kind != AgentWorkspaceKind::Dedicated) co_return fail("only an agent with its own workspace folder can rename it");
  const fs::path old_dir(agent->workspace_dir);
  const fs::path new_dir(sibling_path(agent->workspace_dir, name));
  if (new_dir == old_dir) co_return Result<void>{};
  const auto previous = old_dir.filename().string();
  // A path with a trailing slash, such as "/srv/ws/", has an empty filename in std::filesystem and
  // ends here.
  if (previous.empty()) co_return failf("{} has no folder name", old_dir.string());

  auto group = co_await run_blocking(pool, [&]() -> Result<std::vector<db::AgentInfoRow>> {
    auto all = db::load_all_agents(*s.db);
    if (!all) return std::unexpected(std::move(all.error()));
    std::vector<db::AgentInfoRow> out;
    for (auto& a : *all)
      if (a.workspace_dir == agent->workspace_dir) out.push_back(std::move(a));
    return out;
  });
  if (!group) co_return std::unexpected(std::move(group.error()));
  // One busy member holds up the rename for the whole group, since the folder would move under its
  // running reply.
  for (const auto& member : *group)
    if (member.activity.is_working) co_return fail("Wait for the current reply to finish before renaming the workspace.");
  std::error_code ec;
  // symlink_status does not follow links, so even a link that points nowhere counts as a taken
  // name. The check comes before the runtimes stop, so this refusal interrupts nobody.
  if (fs::exists(fs::symlink_status(new_dir, ec))) co_return failf("A folder named {} already exists next to this workspace.", name);

  for (const auto& member : *group) {
    const Uuid member_id = *Uuid::parse(member.id);
    if (auto stopped = co_await stop_agent_runtime(services, member_id); !stopped) co_return stopped;
  }

  co_return co_await run_blocking(pool, [&]() -> Result<void> {
    std::error_code e;
    // When the old folder is not on disk there is nothing to move, and the rows still take the new
    // path.
    if (fs::exists(fs::symlink_status(old_dir, e))) {
      // A rename that never replaces: a folder made at the new name meanwhile stays.
      if (::renameat2(AT_FDCWD, old_dir.c_str(), AT_FDCWD, new_dir.c_str(), RENAME_NOREPLACE) != 0)
        return std::unexpected(Error(std::strerror(errno)).context(fmt::format("failed to rename {} to {}", old_dir.string(), new_dir.string())));
    }
    const auto folder = text::lossy_utf8(new_dir.string());
    for (const auto& member : *group) {
      auto row = db::rename_agent_workspace_row(*s.db, member.id, folder, previous);
      if (!row) return std::unexpected(std::move(row.error()));
      // A member deleted since the group was read has no row left; it is passed over so the others
      // still follow the folder.
      if (!*row) continue;
      if (auto r = replicate_agent(s, member.id); !r) return r;
      broadcast_agent(s, **row);
    }
    return {};
  });
}

}  // namespace wendro::daemon::agent
