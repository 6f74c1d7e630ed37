#include "daemon/agent/replicated_agents.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "daemon/agent/workspace/folders.hpp"
#include "daemon/agent/record.hpp"
#include "daemon/agent/workspace/sync/manifest.hpp"
#include "daemon/agent/workspace/rename.hpp"
#include "daemon/db/agents/updates.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/db/agents/workspace_files.hpp"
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

const Log& agent_log() {
  static const Log l("wendro_daemon::server::agent_handlers");
  return l;
}

const Log& bridge_log() {
  static const Log l("wendro_daemon::cluster_bridge");
  return l;
}

bool own_workspace(AgentWorkspaceKind kind) {
  return kind == AgentWorkspaceKind::Dedicated || kind == AgentWorkspaceKind::Assistant;
}

struct Placed {
  fs::path folder;
  bool changed = false;  // the agent's folder is not the one stored
};

// What this node holds of the agent: its row and its record form without the transcript.
struct Held {
  db::AgentInfoRow row;
  AgentRecord sections;
};

// Renames the folder to its sibling when the folder exists and the sibling does not; a failed
// rename is logged and the sibling is used (made empty) anyway.
void move_replicated_workspace_folder(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!fs::is_directory(from, ec) || fs::exists(to, ec)) return;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    agent_log().warn("could not move a replicated agent workspace",
                     {kv("from", from.string()), kv("to", to.string()), kv("error", std::strerror(errno))});
}

Result<Placed> own_workspace_folder(const AgentServices& s, const AgentRecord& record, const ReplicaFolders& folders,
                                    const std::optional<Held>& held) {
  // A peer's name is used only when it is one this node would accept itself: nothing that
  // climbs out of the workspaces folder, nothing that looks generated.
  const bool usable = record.workspace_name && !validate_workspace_name(*record.workspace_name);
  if (!held || held->row.workspace_kind != record.workspace_kind)
    return Placed{folders.workspaces / (usable ? *record.workspace_name : default_workspace_folder_name(record.title, record.id)),
                  true};
  const fs::path existing(held->row.workspace_dir);
  if (!usable || existing.filename() == *record.workspace_name ||
      held->sections.metadata_updated_at > record.metadata_updated_at)
    return Placed{existing, false};
  auto all = db::load_all_agents(*s.db);
  if (!all) return std::unexpected(std::move(all.error()));
  const bool in_use = std::any_of(all->begin(), all->end(), [&](const db::AgentInfoRow& a) {
    return a.id != held->row.id && fs::path(a.workspace_dir).lexically_normal() == existing.lexically_normal();
  });
  const bool equal_times = held->sections.metadata_updated_at == record.metadata_updated_at;
  const fs::path sibling = existing.parent_path() / *record.workspace_name;
  if (should_move_replicated_folder(record, existing, in_use, equal_times)) move_replicated_workspace_folder(existing, sibling);
  return Placed{sibling, true};
}

Result<Placed> place_folder(const AgentServices& s, const AgentRecord& record, const ReplicaFolders& folders,
                            const std::optional<Held>& held) {
  const bool same_kind = held && held->row.workspace_kind == record.workspace_kind;
  auto placed = [&](fs::path folder) { return Placed{folder, !held || fs::path(held->row.workspace_dir) != folder}; };
  switch (record.workspace_kind) {
    case AgentWorkspaceKind::Notes: return placed(folders.notes_vault);
    case AgentWorkspaceKind::Common:
      if (same_kind) return Placed{fs::path(held->row.workspace_dir), false};
      return placed(folders.agent_folder);
    case AgentWorkspaceKind::Project: {
      if (folders.project_folder) return placed(*folders.project_folder);
      if (same_kind) return Placed{fs::path(held->row.workspace_dir), false};
      FolderInputs in{.kind = AgentWorkspaceKind::Project, .project_id = record.project_id, .this_node = s.this_node,
                      .project = s.project};
      if (auto here = resolve_new_agent_folder(in)) return placed(*here);
      return placed(folders.workspaces / record.id.to_string());
    }
    case AgentWorkspaceKind::Dedicated:
    case AgentWorkspaceKind::Assistant: return own_workspace_folder(s, record, folders, held);
  }
  return fail("unknown agent workspace kind");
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

std::string default_workspace_folder_name(std::string_view title, const Uuid& id) {
  const std::string id_text = id.to_string();
  const auto trimmed = text::trim_space(title);
  if (trimmed.empty()) return id_text;
  std::string slug;
  for (const char c : trimmed) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool keep = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9');
    if (keep) slug += lower;
    else if (slug.empty() || slug.back() != '-') slug += '-';
  }
  if (slug.size() > 48) slug.resize(48);
  while (!slug.empty() && slug.front() == '-') slug.erase(slug.begin());
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  if (slug.empty()) slug = "chat";
  return slug + "-" + id_text.substr(0, 8);
}

bool should_move_replicated_folder(const AgentRecord& record, const fs::path& existing, bool in_use, bool equal_times) {
  if (!record.workspace_renamed_from) return equal_times && !in_use;
  if (!in_use) return true;
  return existing.filename() == *record.workspace_renamed_from;
}

Result<bool> store_replicated_agent(const AgentServices& s, const AgentRecord& record, const ReplicaFolders& folders) {
  const std::string id = record.id.to_string();
  auto deleted = db::is_agent_deleted(*s.db, id);
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  if (*deleted) return false;
  std::optional<Held> held;
  {
    auto row = db::load_agent(*s.db, id);
    if (!row) return std::unexpected(std::move(row.error()));
    auto sections = db::read_agent_record(*s.db, id, false);
    if (!sections) return std::unexpected(std::move(sections.error()));
    if (*row && *sections) held = Held{std::move(**row), std::move(**sections)};
  }
  auto placed = place_folder(s, record, folders, held);
  if (!placed) return std::unexpected(std::move(placed.error()));
  std::optional<std::vector<db::PendingWorkspaceFile>> pending;
  if (own_workspace(record.workspace_kind)) {
    static const std::vector<AgentWorkspaceEntry> kNone;
    const bool fresh = !held || held->row.workspace_kind != record.workspace_kind;
    const auto& previous = fresh ? kNone : held->sections.workspace_entries;
    if (fresh || placed->changed || record.workspace_updated_at > held->sections.workspace_updated_at) {
      auto applied = apply_workspace_entries(placed->folder, previous, record.workspace_entries);
      if (!applied) return std::unexpected(std::move(applied.error()));
      pending = std::move(*applied);
    }
  } else {
    std::error_code ec;
    if (fs::create_directories(placed->folder, ec); ec)
      return failf("failed to create agent folder {}: {}", placed->folder.string(), ec.message());
  }
  const auto folder_text = text::lossy_utf8(placed->folder.string());
  auto applied = db::merge_replicated_agent(*s.db, record, folder_text);
  if (!applied) return std::unexpected(std::move(applied.error()));
  if (!applied->stored) return false;
  if (pending)
    if (auto r = db::replace_agent_workspace_pending(*s.db, id, *pending); !r) return std::unexpected(std::move(r.error()));
  if (placed->changed && !applied->created)
    if (auto r = db::set_agent_workspace_dir(*s.db, id, folder_text); !r) return std::unexpected(std::move(r.error()));
  return applied->created;
}

asio::awaitable<Result<bool>> materialize_replicated_agent(std::shared_ptr<const AgentServices> services,
                                                           AgentRecord record) {
  const auto& s = *services;
  auto created = co_await run_blocking(*s.blocking, [&]() -> Result<bool> {
    auto folders = replica_folders(s, record);
    if (!folders) return std::unexpected(std::move(folders.error()));
    return store_replicated_agent(s, record, *folders);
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
  if (*stored && s.publish) s.publish(ServerMessage::make(server_message::AgentCreated{agent_info_of(**stored, s.this_node)}));
}

Result<void> replicate_agent(const AgentServices& s, std::string_view agent_id) {
  if (!s.gossip_agent) return {};
  auto record = db::read_agent_record(*s.db, agent_id);
  if (!record) return std::unexpected(std::move(record.error()));
  if (!*record) return failf("agent {} not found", agent_id);
  s.gossip_agent(std::move(**record));
  return {};
}

Result<void> replicate_agent(const AgentServices& s, const Uuid& agent_id) { return replicate_agent(s, agent_id.to_string()); }

}  // namespace wendro::daemon::agent
