#include "daemon/agent/replicated_agents.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "daemon/agent/agent_folders.hpp"
#include "daemon/agent/agent_record.hpp"
#include "daemon/agent/workspace_manifest.hpp"
#include "daemon/agent/workspace_rename.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/db/agents/agent_updates.hpp"
#include "daemon/db/agents/agent_workspace_files.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/db/agents/replicated_agents.hpp"
#include "util/platform/os_users.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

const Log& bridge_log() {
  static const Log l("wendro_daemon::cluster_bridge");
  return l;
}

bool own_workspace(AgentWorkspaceKind kind) {
  return kind == AgentWorkspaceKind::Dedicated || kind == AgentWorkspaceKind::Assistant;
}

// A peer names the folder only by its last component: anything that could climb out of this
// node's workspaces folder is refused.
bool plain_folder_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

Result<fs::path> own_workspace_folder(const AgentRecord& record, const ReplicaFolders& folders,
                                      const std::optional<db::AgentInfoRow>& stored) {
  const std::string name = record.workspace_name.value_or("chat-" + record.id.to_string().substr(0, 8));
  if (!plain_folder_name(name))
    return failf("replicated agent {} has an unusable workspace name {}", record.id.to_string(), name);
  const fs::path wanted = folders.workspaces / name;
  if (!stored || !own_workspace(stored->workspace_kind)) return wanted;
  const fs::path had(stored->workspace_dir);
  if (had.filename() == name || had == wanted) return had;
  // Renamed on a peer: the folder here follows, unless the new name is taken.
  std::error_code ec;
  if (fs::is_directory(had, ec) && !fs::exists(wanted, ec)) {
    fs::create_directories(wanted.parent_path(), ec);
    if (::renameat2(AT_FDCWD, had.c_str(), AT_FDCWD, wanted.c_str(), RENAME_NOREPLACE) != 0)
      return failf("failed to move agent workspace {} to {}: {}", had.string(), wanted.string(), std::strerror(errno));
  }
  return wanted;
}

Result<fs::path> place_folder(const AgentServices& s, const AgentRecord& record, const ReplicaFolders& folders,
                              const std::optional<db::AgentInfoRow>& stored) {
  const bool same_kind = stored && stored->workspace_kind == record.workspace_kind;
  switch (record.workspace_kind) {
    case AgentWorkspaceKind::Notes: return folders.notes_vault;
    case AgentWorkspaceKind::Common:
      if (same_kind) return fs::path(stored->workspace_dir);
      return folders.agent_folder;
    case AgentWorkspaceKind::Project: {
      if (folders.project_folder) return *folders.project_folder;
      if (same_kind) return fs::path(stored->workspace_dir);
      FolderInputs in{.kind = AgentWorkspaceKind::Project, .project_id = record.project_id, .this_node = s.this_node,
                      .project = s.project};
      if (auto here = resolve_new_agent_folder(in)) return *here;
      return folders.workspaces / ("project-" + record.id.to_string().substr(0, 8));
    }
    case AgentWorkspaceKind::Dedicated:
    case AgentWorkspaceKind::Assistant: return own_workspace_folder(record, folders, stored);
  }
  return fail("unknown agent workspace kind");
}

// The listed files whose content this node lacks, with the hash of what it holds instead.
Result<std::vector<db::PendingWorkspaceFile>> missing_files(const fs::path& folder,
                                                           const std::vector<AgentWorkspaceEntry>& listed) {
  std::map<std::string, std::string> here;
  std::error_code ec;
  if (fs::is_directory(folder, ec)) {
    auto scanned = scan_workspace_entries(folder);
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    for (auto& e : *scanned)
      if (!e.is_dir) here.emplace(std::move(e.path), std::move(e.hash));
  }
  std::vector<db::PendingWorkspaceFile> out;
  for (const auto& e : listed) {
    if (e.is_dir) continue;
    auto held = here.find(e.path);
    if (held != here.end() && held->second == e.hash) continue;
    db::PendingWorkspaceFile f{.entry = {e.path, false, e.size, e.hash, e.executable}};
    if (held != here.end()) f.local_hash = held->second;
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

Result<ReplicaFolders> replica_folders(const AgentServices& s, const AgentRecord& record) {
  ReplicaFolders out;
  auto workspaces = agent_workspaces_folder(s, s.default_run_as);
  if (!workspaces) return std::unexpected(std::move(workspaces.error()));
  out.workspaces = std::move(*workspaces);
  FolderInputs common{.kind = AgentWorkspaceKind::Common,
                      .default_agent_dir = s.default_agent_dir,
                      .home = platform::agent_user_home(platform::OsUsers::current(), s.default_run_as)};
  auto agent_folder = resolve_new_agent_folder(common);
  if (!agent_folder) return std::unexpected(std::move(agent_folder.error()));
  out.agent_folder = std::move(*agent_folder);
  if (s.notes_folder)
    if (auto vault = s.notes_folder()) out.notes_vault = std::move(*vault);
  if (out.notes_vault.empty() && record.workspace_kind == AgentWorkspaceKind::Notes)
    return fail("no notes vault is kept on this node for Notes agent " + record.id.to_string());
  if (record.workspace_kind == AgentWorkspaceKind::Project && record.project_id && s.project)
    if (auto project = s.project(*record.project_id);
        project && project->node_id && project->node_id != s.this_node && !text::trim_space(project->working_dir).empty())
      out.project_folder = fs::path(project->working_dir);
  return out;
}

Result<bool> apply_replicated_agent_blocking(const AgentServices& s, const AgentRecord& record,
                                             const ReplicaFolders& folders) {
  auto deleted = db::is_agent_deleted(*s.db, record.id.to_string());
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  if (*deleted) return false;
  auto stored = db::load_agent(*s.db, record.id.to_string());
  if (!stored) return std::unexpected(std::move(stored.error()));
  auto folder = place_folder(s, record, folders, *stored);
  if (!folder) return std::unexpected(std::move(folder.error()));
  std::error_code ec;
  if (fs::create_directories(*folder, ec); ec)
    return failf("failed to create agent folder {}: {}", folder->string(), ec.message());
  auto applied = db::apply_replicated_agent_row(*s.db, record, text::lossy_utf8(folder->string()));
  if (!applied) return std::unexpected(std::move(applied.error()));
  if (!applied->stored) return false;
  if (own_workspace(record.workspace_kind) && applied->workspace_replaced) {
    auto missing = missing_files(*folder, record.workspace_entries);
    if (!missing) return std::unexpected(std::move(missing.error()));
    if (auto r = db::replace_agent_workspace_pending(*s.db, record.id.to_string(), *missing); !r)
      return std::unexpected(std::move(r.error()));
  }
  return applied->created;
}

asio::awaitable<Result<bool>> materialize_replicated_agent(std::shared_ptr<const AgentServices> services,
                                                           AgentRecord record) {
  const auto& s = *services;
  auto created = co_await run_blocking(*s.blocking, [&]() -> Result<bool> {
    auto folders = replica_folders(s, record);
    if (!folders) return std::unexpected(std::move(folders.error()));
    return apply_replicated_agent_blocking(s, record, *folders);
  });
  if (created && s.fetch_workspace_files) s.fetch_workspace_files(record.id);
  co_return created;
}

asio::awaitable<void> ensure_agent_for_incoming_lines(std::shared_ptr<const AgentServices> services, Uuid agent_id,
                                                      std::function<std::optional<AgentRecord>(const Uuid&)> cluster_agent) {
  const auto& s = *services;
  const std::string id = agent_id.to_string();
  if (auto held = db::load_agent(*s.db, id); held && *held) co_return;
  auto record = cluster_agent ? cluster_agent(agent_id) : std::nullopt;
  if (!record) co_return;
  auto created = co_await materialize_replicated_agent(services, std::move(*record));
  if (!created) {
    bridge_log().warn("failed to persist replicated agent for incoming lines",
                      {kv("agent_id", id), kv("error", created.error().to_string())});
    co_return;
  }
  if (!*created) co_return;
  auto stored = db::load_agent(*s.db, id);
  if (!stored) {
    bridge_log().warn("could not load an agent stored for incoming lines",
                      {kv("agent_id", id), kv("error", stored.error().to_string())});
    co_return;
  }
  if (*stored && s.publish) s.publish(ServerMessage::make(server_message::AgentCreated{agent_info_of(**stored)}));
}

Result<void> replicate_agent(const AgentServices& s, const Uuid& agent_id) {
  if (!s.gossip_agent) return {};
  auto record = db::load_agent_sections(*s.db, agent_id.to_string());
  if (!record) return std::unexpected(std::move(record.error()));
  if (!*record) return failf("agent {} not found", agent_id.to_string());
  s.gossip_agent(std::move(**record));
  return {};
}

}  // namespace wendro::daemon::agent
