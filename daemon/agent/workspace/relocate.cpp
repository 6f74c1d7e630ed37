/*
 * Moves an agent's own workspace to another folder and keeps the workspace records in step. The
 * handler checks the request, finds the agents that share the folder, stops their runtimes, moves
 * or adopts the folder, and only then points the database rows at it. A target with content is
 * adopted as it is; a missing or empty one receives the old folder by rename. The two record
 * functions at the end are separate steps that change only the stored record. Disk and database
 * work of the handler mostly runs on the blocking pool.
 */
#include "daemon/agent/workspace/relocate.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "daemon/agent/replicated_agents.hpp"
#include "daemon/agent/programs/launch.hpp"
#include "daemon/agent/record.hpp"
#include "daemon/agent/config/settings_update.hpp"
#include "daemon/agent/transcript_writer.hpp"
#include "daemon/db/agents/updates.hpp"
#include "daemon/db/general/record_tables.hpp"
#include "protocol/rec/rec.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::agent {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// The text after the last "/" or "\", trailing separators ignored.
std::string last_component(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  // Either separator counts, whichever comes last: "/srv/docs/" and "C:\work\docs" both give
  // "docs". A path of separators alone gives an empty string.
  const auto cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Component by component, so that a trailing separator makes no difference.
std::vector<fs::path> components(const fs::path& path) {
  // Normalising works on the text alone, without the disk: "/srv/a/../docs/" becomes "/", "srv",
  // "docs". The root is a component of its own, which the root check in the handler relies on.
  std::vector<fs::path> out;
  for (const auto& part : path.lexically_normal())
    if (!part.empty()) out.push_back(part);
  return out;
}

bool starts_with(const std::vector<fs::path>& path, const std::vector<fs::path>& prefix) {
  // The size test has to come first, since std::equal reads as many parts of `path` as `prefix`
  // has. Whole parts are compared, so "/srv/docs" is no prefix of "/srv/docs2"; equal paths do
  // match.
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// The workspace's settings folder: ".wendro", or an older ".zaph" where only that exists.
fs::path settings_folder(const fs::path& workspace) {
  std::error_code ec;
  if (!fs::exists(workspace / ".wendro", ec) && fs::exists(workspace / ".zaph", ec)) return workspace / ".zaph";
  return workspace / ".wendro";
}

// Each side picks its own settings folder, so files from an older ".zaph" can land in a ".wendro".
Result<void> copy_workspace_settings(const fs::path& from, const fs::path& to) {
  const auto source = settings_folder(from), target = settings_folder(to);
  for (const char* name : {"instructions.md", "context.json"}) {
    std::error_code ec;
    // Either file may be missing; the other is still copied.
    if (!fs::is_regular_file(source / name, ec)) continue;
    fs::create_directories(target, ec);
    // Overwrites, so the old workspace's settings win over those already in the target. The call
    // sets `ec` anew, so a folder that could not be created shows up as a failed copy.
    fs::copy_file(source / name, target / name, fs::copy_options::overwrite_existing, ec);
    if (ec) return failf("failed to copy {} to {}: {}", (source / name).string(), (target / name).string(), ec.message());
  }
  return {};
}

// Step 14: the folder moved or adopted, prepared; its canonical path.
Result<fs::path> move_or_adopt(const fs::path& old_dir, const fs::path& new_dir, bool adopt, bool copy_settings) {
  // Adopting leaves the old folder where it is; at most its two settings files are copied over.
  if (adopt) {
    auto prepared = prepare_chat_workspace(new_dir, kDefaultChatInstructions);
    if (!prepared) return prepared;
    std::error_code ec;
    if (copy_settings && fs::is_directory(old_dir, ec)) {
      if (auto copied = copy_workspace_settings(old_dir, *prepared); !copied) return std::unexpected(std::move(copied.error()));
    }
    return prepared;
  }
  std::error_code ec;
  // When the old folder is gone there is nothing to rename, and the new one is prepared from
  // scratch below.
  if (fs::exists(fs::symlink_status(old_dir, ec))) {
    if (fs::exists(fs::symlink_status(new_dir, ec))) {
      // fs::remove does not delete a folder with content, so files that appeared since the
      // inspection lead to an error and are not lost.
      fs::remove(new_dir, ec);
      if (ec) return failf("failed to replace {}", new_dir.string());
    }
    if (std::rename(old_dir.c_str(), new_dir.c_str()) != 0) {
      // Saved at once, because later calls may overwrite errno.
      const int error = errno;
      // A rename cannot cross file systems, so this case gets a message that tells the user what
      // to pick instead.
      if (error == EXDEV) {
        return failf("{} is on another disk than the workspace. Pick a folder on the same disk, or an existing folder to use "
                     "as it is.",
                     new_dir.string());
      }
      return failf("failed to move {} to {}: {}", old_dir.string(), new_dir.string(), std::strerror(error));
    }
  }
  return prepare_chat_workspace(new_dir, kDefaultChatInstructions);
}

}  // namespace

// True means a folder with content, to be adopted; false means missing or empty, to be filled by a
// move. Anything else is an error.
Result<bool> inspect_workspace_target(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec || status.type() == fs::file_type::not_found) {
    // A missing path may set `ec` as well, so the status type decides whether this is a plain "not
    // there" or a real failure.
    if (status.type() == fs::file_type::not_found) return false;
    return failf("failed to inspect {}", path.string());
  }
  if (fs::is_symlink(status)) return failf("{} is a symbolic link; pick the folder it points to instead.", path.string());
  if (fs::is_directory(status)) {
    fs::directory_iterator it(path, ec);
    if (ec) return failf("failed to read {}", path.string());
    // An iterator equal to the end one at the start means the folder is empty.
    return it != fs::directory_iterator();
  }
  return failf("{} is a file, not a folder.", path.string());
}

// Everything that can be refused is checked before the first runtime stops, so a rejected request
// leaves the agents running.
asio::awaitable<Result<std::string>> handle_relocate_agent_workspace(const ServicesHandle& services,
                                                                     const client_message::RelocateAgentWorkspace& request,
                                                                     const std::optional<std::string>& fallback_run_as) {
  const auto& s = *services;
  auto& pool = *s.blocking;
  auto agent = co_await run_blocking(pool, [&] { return load_agent_record(*s.db, request.agent_id); });
  if (!agent) co_return std::unexpected(std::move(agent.error()));
  if (agent->workspace_kind != AgentWorkspaceKind::Dedicated)
    co_return fail("only an agent with its own workspace folder can change it");
  std::string_view dir = text::trim_space(request.dir);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  const fs::path new_dir{std::string(dir)};
  if (!new_dir.is_absolute()) co_return fail("the workspace folder must be an absolute path");
  // "/" has one component and is refused; "/srv" has two and passes.
  if (components(new_dir).size() <= 1) co_return fail("an agent workspace cannot be a filesystem root");
  const fs::path old_dir(agent->workspace_dir);
  const auto new_parts = components(new_dir), old_parts = components(old_dir);
  // Choosing the current folder succeeds without stopping or moving anything.
  if (new_parts == old_parts) co_return agent->workspace_dir;
  // Tested both ways, as a folder cannot be renamed into itself: from "/srv/a", both "/srv/a/b"
  // and "/srv" are refused.
  if (starts_with(new_parts, old_parts) || starts_with(old_parts, new_parts))
    co_return fail("The new folder cannot be inside the workspace, or contain it.");

  auto adopt = co_await run_blocking(pool, [&] { return inspect_workspace_target(new_dir); });
  if (!adopt) co_return std::unexpected(std::move(adopt.error()));
  if (!*adopt) {
    std::error_code ec;
    const fs::path parent_dir = new_dir.parent_path();
    // A rename does not create missing parents, so for "/srv/new/docs" the folder "/srv/new" has
    // to exist already.
    if (!fs::is_directory(parent_dir, ec)) co_return failf("The folder {} does not exist.", parent_dir.string());
  }
  const auto run_as = check_agent_run_as_user(agent->run_as_user ? agent->run_as_user : fallback_run_as, false);
  if (!run_as) co_return std::unexpected(std::move(run_as.error()));

  // Several agents may share the folder, and all of them have to follow it. They are found by the
  // exact stored text of the path.
  auto group = co_await run_blocking(pool, [&]() -> Result<std::vector<db::AgentInfoRow>> {
    auto all = db::load_all_agents(*s.db);
    if (!all) return std::unexpected(std::move(all.error()));
    std::vector<db::AgentInfoRow> out;
    for (auto& a : *all)
      if (a.workspace_dir == agent->workspace_dir) out.push_back(std::move(a));
    return out;
  });
  if (!group) co_return std::unexpected(std::move(group.error()));
  // The whole group is checked before any member is stopped, so one busy agent blocks the change
  // for all.
  for (const auto& member : *group)
    if (member.activity.is_working) co_return fail("Wait for the current reply to finish before changing the workspace folder.");
  const std::string previous_name = last_component(agent->workspace_dir);

  // Runtimes stop before the folder moves, so none keeps working in the old place. A failed stop
  // ends the request with the folder still unmoved.
  for (const auto& member : *group) {
    const Uuid member_id = *Uuid::parse(member.id);
    if (auto stopped = co_await stop_agent_runtime(services, member_id); !stopped) co_return std::unexpected(std::move(stopped.error()));
  }
  const bool adopting = *adopt;
  // `copy_settings` matters only when adopting; a rename takes the settings along with the folder.
  auto moved = co_await run_blocking(pool, [&] { return move_or_adopt(old_dir, new_dir, adopting, request.copy_settings); });
  if (!moved) co_return std::unexpected(std::move(moved.error()));
  const std::string folder = text::lossy_utf8(moved->string());
  auto repointed = co_await run_blocking(pool, [&]() -> Result<void> {
    for (const auto& member : *group) {
      // Only a moved folder passes its previous name on to the row update; an adopted one is
      // stored just as a new place.
      auto row = adopting ? db::move_agent_workspace_row(*s.db, member.id, AgentWorkspaceKind::Dedicated, folder)
                          : db::rename_agent_workspace_row(*s.db, member.id, folder, previous_name);
      if (!row) return std::unexpected(std::move(row.error()));
      // No row came back for this agent, so there is nothing to replicate or broadcast.
      if (!*row) continue;
      if (auto r = replicate_agent(s, member.id); !r) return r;
      broadcast_agent(s, **row);
    }
    return {};
  });
  if (!repointed) co_return std::unexpected(std::move(repointed.error()));
  // `agent` was loaded before the move, so this is the previous folder, the value
  // record_relocated_agent_workspace takes as `previous_dir`.
  co_return agent->workspace_dir;
}

namespace {

// The stored records that are not removed, in table order.
Result<std::vector<AgentWorkspaceRecord>> live_workspace_records(db::Database& db) {
  auto rows = db::load_agent_workspaces(db);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<AgentWorkspaceRecord> records;
  for (const auto& row : *rows) {
    auto record = rec::read<AgentWorkspaceRecord>(row);
    if (!record) return std::unexpected(std::move(record.error()));
    if (!record->removed) records.push_back(std::move(*record));
  }
  return records;
}

// Stamps the time and writes, but announces nothing. The optional in the return type lets callers
// pass the result straight on; it is filled on success.
Result<std::optional<AgentWorkspaceRecord>> store(db::Database& db, AgentWorkspaceRecord record) {
  record.updated_at = Timestamp::now();
  if (auto r = db::upsert_agent_workspace(db, rec::to_value(record)); !r) return std::unexpected(std::move(r.error()));
  return record;
}

}  // namespace

Result<std::optional<AgentWorkspaceRecord>> record_relocated_agent_workspace(db::Database& db, const std::string& previous_dir,
                                                                             const Uuid& agent_id) {
  auto agent = db::load_agent(db, agent_id.to_string());
  if (!agent) return std::unexpected(std::move(agent.error()));
  // An agent that is gone, or whose folder did not change, leaves the records as they are.
  if (!*agent || (*agent)->workspace_dir == previous_dir) return std::nullopt;
  auto records = live_workspace_records(db);
  if (!records) return std::unexpected(std::move(records.error()));
  // The folder is the surer match and goes first. Only when no live record holds it does the
  // folder's last part serve as a name to look for.
  auto match = std::find_if(records->begin(), records->end(), [&](const auto& r) { return r.dir == previous_dir; });
  if (match == records->end()) {
    const std::string previous_name = last_component(previous_dir);
    match = std::find_if(records->begin(), records->end(), [&](const auto& r) { return r.name == previous_name; });
  }
  if (match == records->end()) return std::nullopt;
  AgentWorkspaceRecord moved = *match;
  moved.dir = (*agent)->workspace_dir;
  // The name follows the folder: a record "docs" whose agent moved to "/srv/notes" becomes
  // "notes".
  moved.name = last_component(moved.dir);
  return store(db, std::move(moved));
}

// Changes the record only, not the folder on disk. No live record with the current name gives
// none, not an error.
Result<std::optional<AgentWorkspaceRecord>> rename_workspace_record(db::Database& db, const std::string& current_name,
                                                                    const std::string& new_name) {
  auto records = live_workspace_records(db);
  if (!records) return std::unexpected(std::move(records.error()));
  auto match = std::find_if(records->begin(), records->end(), [&](const auto& r) { return r.name == current_name; });
  if (match == records->end()) return std::nullopt;
  AgentWorkspaceRecord renamed = *match;
  // Worked out from the record's old folder, so the name and the folder change together.
  renamed.dir = sibling_path(renamed.dir, new_name);
  renamed.name = new_name;
  return store(db, std::move(renamed));
}

}  // namespace wendro::daemon::agent
