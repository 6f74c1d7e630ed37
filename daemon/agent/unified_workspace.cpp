/*
 * Moves agents that work in separate workspaces into projects, once per node, and retries until it
 * succeeds. The background task calls run_unified_migration_once, which takes the presence of the
 * scratch project as the sign that the move has been made. Without it,
 * migrate_to_unified_workspace loads projects, workspace records and agents, and
 * plan_unified_workspace works out the changes without writing anything. The plan is then applied
 * in a fixed order: checks, database backup, project rows, and last the agents, which refer to
 * those projects by id. With the scratch project present, just an absent notes project is added.
 */
#include "daemon/agent/unified_workspace.hpp"

#include "daemon/server/dispatch/request_handlers.hpp"
#include "util/clock.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <boost/asio/use_awaitable.hpp>

#include "daemon/agent/workspace_rename.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/agents/agent_updates.hpp"
#include "daemon/db/general/record_tables.hpp"
#include "protocol/layout/workspace_layout.hpp"
#include "protocol/rec/rec.hpp"
#include "util/run_blocking.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;

namespace {

const Log& migration_log() {
  static const Log l("wendro_daemon::server::unified_migration");
  return l;
}

// The array bound makes the compiler accept literals of exactly 16 characters plus the terminator,
// which is not copied. Embedded zeros count: "wendroSCRATCH" gives 13 bytes, two zeros and the
// last byte make 16.
constexpr Uuid uuid_of_text(const char (&text)[17]) {
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(text[i]);
  return Uuid(bytes);
}

std::string_view without_trailing_separators(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  return path;
}

// Strips every trailing separator first, so "/srv/chats/alpha//" gives "alpha"; a path of
// separators alone gives an empty string.
std::string last_component(std::string_view path) {
  path = without_trailing_separators(path);
  const auto cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Missing or unparsable JSON yields a default ProjectWorkspace, so callers need not tell the two
// apart.
ProjectWorkspace workspace_of(const db::ProjectRow& row) {
  if (!row.workspace_json) return {};
  auto parsed = rec::read_text<ProjectWorkspace>(*row.workspace_json);
  return parsed ? std::move(*parsed) : ProjectWorkspace{};
}

}  // namespace

// These ids are stored in project rows and looked up again on later runs. Changing the scratch
// text would make a migrated node look unmigrated.
const Uuid kScratchProjectId = uuid_of_text("wendroSCRATCH\0\0\x01");
const Uuid kNotesProjectId = uuid_of_text("wendroNOTES\0\0\0\0\x02");

// Built-in projects do not sync, belong to no node and have no context project. The fixed id
// chosen here is what the planner and missing_builtin_projects search for.
db::ProjectRow builtin_project(BuiltinKind kind, const std::string& folder, Timestamp now) {
  const bool scratch = kind == BuiltinKind::scratch;
  ProjectWorkspace workspace{.builtin = scratch ? WorkspaceBuiltin::Scratch : WorkspaceBuiltin::Notes,
                             .sync = false,
                             .context_project_id = std::nullopt,
                             .default_view = AgentView::Chat};
  db::ProjectRow row;
  row.id = (scratch ? kScratchProjectId : kNotesProjectId).to_string();
  row.name = scratch ? "Scratch" : "Notes";
  row.working_dir = folder;
  row.created_at = now;
  row.updated_at = now;
  row.workspace_json = rec::to_json(workspace);
  return row;
}

// The project takes over the workspace's own id. That lets a later plan recognise the workspace as
// already converted by its id alone, even if its name or folder has changed since. The project the
// workspace belonged to survives as the context project.
db::ProjectRow project_from_agent_workspace(const AgentWorkspaceRecord& ws) {
  ProjectWorkspace workspace{.builtin = std::nullopt, .sync = true, .context_project_id = ws.project_id};
  db::ProjectRow row;
  row.id = ws.id.to_string();
  row.name = ws.name;
  row.working_dir = ws.dir;
  row.node_id = ws.node_id.to_string();
  row.created_at = ws.created_at;
  row.updated_at = ws.updated_at;
  row.workspace_json = rec::to_json(workspace);
  return row;
}

// Works in three passes: give each live workspace a project, add the built-in projects, then
// choose a project for each agent. It writes nothing, and planning again over the applied result
// finds the workspaces by id. The set known holds the ids of existing and planned projects, so the
// agent pass can tell a valid project from a dangling one.
UnifiedWorkspacePlan plan_unified_workspace(const std::string& scratch, const std::string& notes,
                                            const std::vector<db::ProjectRow>& projects,
                                            const std::vector<AgentWorkspaceRecord>& workspaces,
                                            const std::vector<db::AgentInfoRow>& agents, Timestamp now) {
  UnifiedWorkspacePlan plan;
  std::set<std::string> known;
  for (const auto& p : projects) known.insert(p.id);

  std::vector<AgentWorkspaceRecord> live;
  for (const auto& w : workspaces)
    if (!w.removed) live.push_back(w);
  // Ordering by id keeps the plan independent of the order in which records were loaded, which
  // matters because the first match wins for agents below.
  std::sort(live.begin(), live.end(), [](const auto& a, const auto& b) { return a.id.bytes() < b.id.bytes(); });
  // The pointers refer to elements of live, so live must not grow or be reordered from here on.
  std::vector<std::pair<const AgentWorkspaceRecord*, std::string>> mapped;  // workspace, project id
  for (const auto& w : live) {
    const auto id = w.id.to_string();
    if (known.contains(id)) {
      mapped.emplace_back(&w, id);
      continue;
    }
    const auto node = w.node_id.to_string();
    const auto dir = without_trailing_separators(w.dir);
    // Without a project of the same id, an existing project on the same node with the same folder
    // is used instead of a new one. A project with no node_id never matches. Trailing separators
    // are ignored: "/srv/alpha/" equals "/srv/alpha".
    auto same = std::find_if(projects.begin(), projects.end(), [&](const db::ProjectRow& p) {
      return p.node_id == node && without_trailing_separators(p.working_dir) == dir;
    });
    if (same != projects.end()) {
      mapped.emplace_back(&w, same->id);
      auto workspace = workspace_of(*same);
      // A project that already syncs is used as it stands. Otherwise a copy of its row is switched
      // to syncing, and a context project it already has is kept over the workspace's.
      if (!workspace.sync) {
        auto adopted = *same;
        workspace.sync = true;
        if (!workspace.context_project_id) workspace.context_project_id = w.project_id;
        adopted.workspace_json = rec::to_json(workspace);
        // The timestamp never goes backwards: a row stamped later than now, say by a node whose
        // clock runs ahead, keeps its own time.
        adopted.updated_at = std::max(adopted.updated_at, now);
        plan.adopted_projects.push_back(std::move(adopted));
      }
      continue;
    }
    plan.new_projects.push_back(project_from_agent_workspace(w));
    known.insert(id);
    mapped.emplace_back(&w, id);
  }
  const auto scratch_id = kScratchProjectId.to_string(), notes_id = kNotesProjectId.to_string();
  // Each built-in project is checked separately, so a node that has one gets just the other.
  if (!known.contains(scratch_id)) {
    plan.new_projects.push_back(builtin_project(BuiltinKind::scratch, scratch, now));
    known.insert(scratch_id);
  }
  if (!known.contains(notes_id)) {
    plan.new_projects.push_back(builtin_project(BuiltinKind::notes, notes, now));
    known.insert(notes_id);
  }

  std::vector<const db::AgentInfoRow*> ordered;
  for (const auto& a : agents) ordered.push_back(&a);
  // Creation time with the id as tie-break fixes the order of the assignments, and so the order in
  // which agents are moved.
  std::sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
    return std::pair(a->created_at, a->id) < std::pair(b->created_at, b->id);
  });
  for (const auto* a : ordered) {
    std::optional<std::string> target;
    bool matched = false;
    switch (a->workspace_kind) {
      case AgentWorkspaceKind::Dedicated: {
        const auto dir = without_trailing_separators(a->workspace_dir);
        const auto name = last_component(a->workspace_dir);
        // The folder name is a second way to find the workspace, for an agent whose path differs
        // from the record's. It is used just when it is valid UTF-8, not empty and not a name that
        // looks generated.
        const bool name_counts = text::is_valid_utf8(name) && !name.empty() && !looks_generated_name(name);
        // The first entry that fits by folder or by name wins. An agent in "/old/alpha" goes to
        // the project of a workspace named "alpha" even if that one's folder is "/srv/alpha".
        for (const auto& [w, project] : mapped)
          if (without_trailing_separators(w->dir) == dir || (name_counts && w->name == name)) {
            target = project;
            matched = true;
            break;
          }
        // This fallback leaves matched false, which makes it a weaker claim than a real match in
        // the check further down.
        if (!target) target = scratch_id;
        break;
      }
      case AgentWorkspaceKind::Common: target = scratch_id; break;
      case AgentWorkspaceKind::Notes: target = notes_id; break;
      case AgentWorkspaceKind::Assistant:
      case AgentWorkspaceKind::Project: break;
    }
    if (!target) continue;
    if (a->project_id == target) continue;
    // An agent keeps a project that exists unless its workspace was really matched. With project P
    // known, an agent that merely fell back to scratch stays in P, while a matched one moves. If P
    // is not known, the agent is moved either way.
    if (a->project_id && known.contains(*a->project_id) && !matched) continue;
    plan.assignments.emplace_back(a->id, *target);
  }
  return plan;
}

// Returns the notes project when scratch exists and notes does not. Without scratch it returns
// nothing, because the full migration creates both.
std::optional<db::ProjectRow> missing_builtin_projects(const std::vector<db::ProjectRow>& projects, const std::string& notes,
                                                       Timestamp now) {
  auto has = [&](const Uuid& id) {
    const auto text = id.to_string();
    return std::any_of(projects.begin(), projects.end(), [&](const db::ProjectRow& p) { return p.id == text; });
  };
  if (!has(kScratchProjectId) || has(kNotesProjectId)) return std::nullopt;
  return builtin_project(BuiltinKind::notes, notes, now);
}

// Connected peers alone can block, and the node's own entry is skipped. A connected peer that
// reports no version counts as different: with version 2.0 here, peers at 2.0 and at none give
// "name (unknown version)" in the error.
Result<void> check_cluster_versions(const std::string& node_id, const std::string& version, const std::vector<PeerVersion>& peers) {
  std::string blocking;
  for (const auto& p : peers) {
    if (!p.connected || p.id == node_id || p.version == std::optional<std::string>(version)) continue;
    if (!blocking.empty()) blocking += ", ";
    blocking += fmt::format("{} ({})", p.display_name.value_or(p.id), p.version.value_or("unknown version"));
  }
  if (blocking.empty()) return {};
  return failf("update every node to {} before migrating; on another version: {}", version, blocking);
}

// The database reports a missing agent as an empty result, not as an error, so it is turned into
// one here. The agent_moved callback is optional and runs after the row is stored.
Result<void> move_agent_into_project(const UnifiedMigrationServices& s, const std::string& agent_id, const std::string& project_id) {
  auto moved = db::set_agent_project(*s.db, agent_id, project_id);
  if (!moved) return std::unexpected(std::move(moved.error()));
  if (!*moved) return failf("agent {} not found", agent_id);
  if (s.agent_moved) s.agent_moved(**moved);
  return {};
}

// Everything that can refuse the migration comes before the backup, and the backup comes before
// the first write. An error up to that point therefore leaves projects and agents as they were.
Result<UnifiedMigrationResult> migrate_to_unified_workspace(const UnifiedMigrationServices& s) {
  if (!s.db) return fail("agent storage is unavailable");
  const auto projects = s.projects();
  auto rows = db::load_agent_workspaces(*s.db);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<AgentWorkspaceRecord> workspaces;
  for (const auto& row : *rows) {
    auto record = rec::read<AgentWorkspaceRecord>(row);
    if (!record) return std::unexpected(std::move(record.error()));
    workspaces.push_back(std::move(*record));
  }
  auto agents = db::load_all_agents(*s.db);
  if (!agents) return std::unexpected(std::move(agents.error()));
  auto scratch = s.scratch_folder();
  if (!scratch) return std::unexpected(std::move(scratch.error()));
  const auto notes = s.notes_folder ? s.notes_folder() : *scratch;
  const auto now = Timestamp::now();
  const auto plan = plan_unified_workspace(*scratch, notes, projects, workspaces, *agents, now);
  // With nothing to change, the version check, the wait for agents and the backup are all skipped,
  // and the result has zero counts.
  if (plan.new_projects.empty() && plan.adopted_projects.empty() && plan.assignments.empty()) return UnifiedMigrationResult{};

  if (s.cluster)
    if (auto cluster = s.cluster())
      if (auto r = check_cluster_versions(cluster->first.first, cluster->first.second, cluster->second); !r)
        return std::unexpected(std::move(r.error()));
  std::string working;
  // One agent in the middle of a turn holds up the whole migration; the titles are collected so
  // that the error names all of them.
  for (const auto& a : *agents)
    if (a.activity.is_working) working += (working.empty() ? "" : ", ") + a.title;
  if (!working.empty()) return failf("wait for these agents to finish their turn: {}", working);

  auto backup = db::backup_database(*s.db, "pre-unified");
  if (!backup) return std::unexpected(std::move(backup.error()).context("could not back up the database, nothing was migrated"));
  migration_log().info("migrating to the unified workspace", {kv("backup", *backup), kv("projects", plan.project_count()),
                                                              kv("agents", plan.assignments.size())});
  // Projects go first so that the ids in the assignments exist when the agents are moved. The flag
  // tells new rows from changed ones.
  for (const auto& p : plan.new_projects) s.persist_migrated_project(p, true);
  for (const auto& p : plan.adopted_projects) s.persist_migrated_project(p, false);
  for (const auto& [agent, project] : plan.assignments)
    if (auto moved = move_agent_into_project(s, agent, project); !moved)
      return std::unexpected(std::move(moved.error()).context(fmt::format("failed to move agent {} into its project", agent)));
  if (s.audit) s.audit(fmt::format("{} projects, {} agents, backup {}", plan.project_count(), plan.assignments.size(), *backup));
  return UnifiedMigrationResult{.projects = plan.project_count(), .agents = plan.assignments.size(), .backup = *backup};
}

// Runs the full migration or, on a migrated node, just the check for the notes project. Success
// means there is nothing to retry.
Result<void> run_unified_migration_once(const UnifiedMigrationServices& s) {
  if (!s.db) return fail("agent storage is unavailable");
  const auto projects = s.projects();
  const auto scratch_id = kScratchProjectId.to_string();
  const bool migrated = std::any_of(projects.begin(), projects.end(), [&](const db::ProjectRow& p) { return p.id == scratch_id; });
  if (!migrated) {
    auto result = migrate_to_unified_workspace(s);
    if (!result) return std::unexpected(std::move(result.error()));
    migration_log().info("migrated to the unified workspace", {kv("projects", result->projects), kv("agents", result->agents)});
    return {};
  }
  auto scratch = s.scratch_folder();
  if (!scratch) return std::unexpected(std::move(scratch.error()));
  const auto notes = s.notes_folder ? s.notes_folder() : *scratch;
  if (auto missing = missing_builtin_projects(projects, notes, Timestamp::now())) {
    migration_log().info("adding missing built-in project", {kv("project_id", missing->id), kv("name", missing->name)});
    s.persist_migrated_project(*missing, true);
  }
  return {};
}

// The task takes the pointer by reference, so it refers to the copy captured here and the lambda
// has to outlive the coroutine.
void spawn_unified_migration(std::shared_ptr<const UnifiedMigrationServices> services, const boost::asio::any_io_executor& executor) {
  spawn_logged(executor, "unified workspace migration", [services]() -> asio::awaitable<void> { co_await unified_migration_task(services); });
}

// Waits 60 seconds, then tries until one attempt succeeds, with 300 seconds after each failure. A
// busy agent or an outdated peer thus merely postpones the work. The attempt goes through
// run_blocking because it does database and folder work that would hold up the event loop.
asio::awaitable<void> unified_migration_task(const std::shared_ptr<const UnifiedMigrationServices>& services) {
  Timer timer(services->loop, std::chrono::seconds(60));
  co_await timer.async_wait(asio::use_awaitable);
  for (;;) {
    auto attempt = co_await run_blocking(*services->blocking, [&] { return run_unified_migration_once(*services); });
    if (attempt) co_return;
    migration_log().warn("unified workspace migration deferred, retrying", {kv("error", attempt.error().to_string())});
    timer.expires_after(std::chrono::seconds(300));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace wendro::daemon::agent
