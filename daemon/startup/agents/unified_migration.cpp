/*
 * Supplies the callbacks through which a workspace migration reads and changes this node: listing
 * projects, saving migrated ones, announcing moved agents and writing audit entries. A project row
 * goes from the callback into the shared map, then the store, then the agent event channel. The
 * map is used under its lock, and a missing map, store or broadcaster skips just its own step.
 */
#include "daemon/startup/agents/unified_migration.hpp"

#include "daemon/agent/record.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/db/general/audit_log.hpp"
#include "daemon/notes/handlers/resolved_vault.hpp"
#include "daemon/project/handlers.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "protocol/server_message/files/projects.hpp"
#include "util/platform/os_users.hpp"
#include "util/text/unicode.hpp"
#include "daemon/startup/services.hpp"

namespace wendro::daemon {

Project persist_project_row(ServerState& state, const db::ProjectRow& row, bool is_new) {
  if (state.projects && state.projects_lock) {
    // The guard ends with this block, so neither the store write nor the announcement holds up
    // readers of the map. When the store write fails, the row stays in the map and is still
    // announced.
    std::unique_lock guard(*state.projects_lock);
    (*state.projects)[row.id] = row;
  }
  if (state.db)
    if (auto saved = db::save_project(*state.db, row); !saved) {
      static const Log log("wendro_daemon::server::unified_migration");
      log.warn("failed to persist migrated project", {kv("project_id", row.id), kv("error", saved.error().to_string())});
    }
  auto project = project::to_project(row);
  // Clients hear of projects and agents on the agent event channel, which every connection reads.
  if (state.broadcasts)
    state.broadcasts->agent_events.send(to_value(is_new ? ServerMessage::make(server_message::ProjectCreated{project})
                                                        : ServerMessage::make(server_message::ProjectUpdated{project})));
  return project;
}

std::shared_ptr<const agent::UnifiedMigrationServices> make_unified_migration_services(const std::shared_ptr<ServerState>& state,
                                                                                       const config::DaemonConfig& settings) {
  auto s = std::make_shared<agent::UnifiedMigrationServices>();
  s->db = state->db;
  s->loop = state->session_loop;
  s->blocking = state->blocking;
  s->projects = [projects = state->projects, lock = state->projects_lock] {
    std::vector<db::ProjectRow> out;
    if (!projects || !lock) return out;
    // Rows are copied under the shared lock, so the caller holds no lock afterwards. Persisting a
    // row takes the same lock exclusively and would block if this one were still held.
    std::shared_lock guard(*lock);
    for (const auto& [id, row] : *projects) out.push_back(row);
    return out;
  };
  std::weak_ptr<ServerBroadcasts> broadcasts = state->broadcasts;
  // The weak pointer keeps this callback from holding the server state alive; once the state is
  // gone, a migrated row is dropped without a word.
  s->persist_migrated_project = [weak = std::weak_ptr<ServerState>(state)](const db::ProjectRow& row, bool is_new) {
    if (auto live = weak.lock()) persist_project_row(*live, row, is_new);
  };
  s->agent_moved = [broadcasts](const db::AgentInfoRow& row) {
    if (auto b = broadcasts.lock()) b->agent_events.send(to_value(ServerMessage::make(server_message::AgentUpdated{agent::agent_info_of(row)})));
  };
  s->audit = [audit = state->audit_log](std::string_view detail) { audit::write_audit_entry(audit, "workspace_migrated", std::nullopt, detail); };
  // The folder of agents without a workspace: the setting, else "wendro" in the account's home.
  s->scratch_folder = [dir = settings.default_agent_dir]() -> Result<std::string> {
    // A setting of "/srv/agents" is returned unchanged, while "agents" or an empty string fails
    // instead of falling back to the home folder.
    if (dir) {
      if (!std::filesystem::path(*dir).is_absolute()) return failf("the agent folder setting {} is not an absolute path", *dir);
      return *dir;
    }
    auto home = platform::agent_user_home(platform::OsUsers::current(), std::nullopt);
    if (!home) return fail("the daemon's account has no home folder");
    return text::lossy_utf8((*home / "wendro").string());
  };
  // The built-in Notes project points at the folder of the vault this node keeps.
  if (state->shared_config)
    s->notes_folder = [config = state->shared_config](std::string fallback) {
      return notes::default_vault_folder_text(*config, std::move(fallback));
    };
  return s;
}

}  // namespace wendro::daemon
