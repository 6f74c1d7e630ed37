/*
 * Renames the folder of a dedicated agent in place and updates every agent that shares it. The
 * request passes the name rules, then the checks on the agent, its group and the target folder,
 * before anything is changed. After that the order matters: the runtimes stop, the folder is
 * renamed on disk, and the agents' rows are written and broadcast. Store and rename calls run on
 * the blocking pool, while the coroutine waits for each.
 */
#include "daemon/agent/workspace_rename.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "daemon/agent/agent_record.hpp"
#include "daemon/agent/agent_settings_update.hpp"
#include "daemon/agent/transcript_writer.hpp"
#include "daemon/db/agents/agent_updates.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;
namespace fs = std::filesystem;

std::optional<std::string> validate_workspace_name(std::string_view name) {
  if (name.empty()) return "workspace name cannot be empty";
  if (name.size() > kMaxWorkspaceNameChars) return fmt::format("workspace name must be at most {} characters", kMaxWorkspaceNameChars);
  // True while the last character was a letter or digit. A hyphen needs it true and resets it,
  // which refuses "-a" and "a--b"; the check after the loop refuses "a-".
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
  const bool uuid = Uuid::parse(name).has_value();
  // Matches a hyphen followed by exactly eight hex digits at the end: "app-deadbeef" is refused,
  // "app-deadbee" passes. The size test also keeps the index in range.
  const bool hex_tail = name.size() > 9 && name[name.size() - 9] == '-' &&
                        std::all_of(name.end() - 8, name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  if (uuid || hex_tail) return fmt::format("workspace name {} looks like a generated name; pick another", name);
  return std::nullopt;
}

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
  const auto new_dir = old_dir.parent_path() / name;
  // Renaming to the current name succeeds at once, without stopping a runtime or touching the
  // store.
  if (new_dir == old_dir) co_return Result<void>{};
  const auto previous = old_dir.filename().string();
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
  for (const auto& member : *group)
    if (member.activity.is_working) co_return fail("Wait for the current reply to finish before renaming the workspace.");
  std::error_code ec;
  // Looks at the entry itself without following links, so even a dangling symlink at the new name
  // counts as taken.
  if (fs::exists(fs::symlink_status(new_dir, ec))) co_return failf("A folder named {} already exists next to this workspace.", name);

  // Every runtime on the folder is stopped before the folder moves; the first failure ends the
  // request with the folder still at its old name.
  for (const auto& member : *group)
    if (auto stopped = co_await stop_agent_runtime(services, *Uuid::parse(member.id)); !stopped) co_return stopped;

  co_return co_await run_blocking(pool, [&]() -> Result<void> {
    std::error_code e;
    // A folder that is not on disk skips the rename, and the rows still get the new path.
    if (fs::exists(fs::symlink_status(old_dir, e))) {
      // A rename that never replaces: a folder made at the new name meanwhile stays.
      if (::renameat2(AT_FDCWD, old_dir.c_str(), AT_FDCWD, new_dir.c_str(), RENAME_NOREPLACE) != 0)
        return std::unexpected(Error(std::strerror(errno)).context(fmt::format("failed to rename {} to {}", old_dir.string(), new_dir.string())));
    }
    const auto folder = text::lossy_utf8(new_dir.string());
    // Reached only when the rename succeeded or there was no folder to rename, so a failed rename
    // leaves the stored paths alone. Each row is broadcast after its own write.
    for (const auto& member : *group) {
      auto row = db::rename_agent_workspace_row(*s.db, member.id, folder, previous);
      if (!row) return std::unexpected(std::move(row.error()));
      if (*row) broadcast_agent(s, **row);
    }
    return {};
  });
}

}  // namespace wendro::daemon::agent
