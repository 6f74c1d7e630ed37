// The one-time move of every agent into a project of the unified workspace, and its start;
// daemon/agent/workspace/unified_plan.cpp computes the plan it carries out.
#include "daemon/agent/workspace/unified.hpp"

#include "daemon/server/dispatch/request_handlers.hpp"
#include "util/clock.hpp"

#include <algorithm>

#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/heap_return.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/agents/updates.hpp"
#include "daemon/db/general/record_tables.hpp"
#include "protocol/rec/rec.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;

namespace {

const Log& migration_log() {
  static const Log l("wendro_daemon::server::unified_migration");
  return l;
}

}  // namespace

// The store's answer has two layers: the outer error is a failed write, while an empty inner value
// means no row has this agent id. The row returned by the update is what gets announced.
Result<void> move_agent_into_project(const UnifiedMigrationServices& s, const std::string& agent_id, const std::string& project_id) {
  auto moved = db::set_agent_project(*s.db, agent_id, project_id);
  if (!moved) return std::unexpected(std::move(moved.error()));
  if (!*moved) return failf("agent {} not found", agent_id);
  if (s.agent_moved) s.agent_moved(**moved);
  return {};
}

// Works in two phases. Up to the backup it only reads, plans and checks, so an error there leaves
// the projects and agents as they were; after the backup it writes the projects, then the agents.
Result<UnifiedMigrationResult> migrate_to_unified_workspace(const UnifiedMigrationServices& s) {
  if (!s.db) return fail("agent storage is unavailable");
  const auto projects = s.projects();
  auto rows = db::load_agent_workspaces(*s.db);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<AgentWorkspaceRecord> workspaces;
  for (const auto& row : *rows) {
    auto record = rec::read<AgentWorkspaceRecord>(row);
    // One unreadable workspace record ends the whole attempt, rather than leaving that workspace
    // out of the plan.
    if (!record) return std::unexpected(std::move(record.error()));
    workspaces.push_back(std::move(*record));
  }
  auto agents = db::load_all_agents(*s.db);
  if (!agents) return std::unexpected(std::move(agents.error()));
  auto scratch = s.scratch_folder();
  if (!scratch) return std::unexpected(std::move(scratch.error()));
  // Without a `notes_folder` callback, the Notes project shares the Scratch folder.
  const auto notes = s.notes_folder ? s.notes_folder(*scratch) : *scratch;
  const auto now = Timestamp::now();
  const auto plan = plan_unified_workspace(*scratch, notes, projects, workspaces, *agents, now);
  // An empty plan counts as success and returns before the version check, the working check and
  // the backup, so the result has zero counts and an empty backup name.
  if (plan.new_projects.empty() && plan.adopted_projects.empty() && plan.assignments.empty()) return UnifiedMigrationResult{};

  if (s.cluster)
    if (auto cluster = s.cluster())
      if (auto r = check_cluster_versions(cluster->first.first, cluster->first.second, cluster->second); !r)
        return std::unexpected(std::move(r.error()));
  std::string working;
  // Collects the titles of all working agents, so the error names them together, for example
  // "Build, Docs", and not just the first.
  for (const auto& a : *agents)
    if (a.activity.is_working) working += (working.empty() ? "" : ", ") + a.title;
  if (!working.empty()) return failf("wait for these agents to finish their turn: {}", working);

  // Must stay ahead of the first write, so the copy holds the state from before the move.
  auto backup = db::backup_database(*s.db, "pre-unified");
  if (!backup) return std::unexpected(std::move(backup.error()).context("could not back up the database, nothing was migrated"));
  migration_log().info("migrating to the unified workspace", {kv("backup", *backup), kv("projects", plan.project_count()),
                                                              kv("agents", plan.assignments.size())});
  // Projects go in before the agents, so that a planned assignment finds its project already
  // stored. The flag tells a created project (true) from an existing one whose settings changed
  // (false).
  for (const auto& p : plan.new_projects) s.persist_migrated_project(p, true);
  for (const auto& p : plan.adopted_projects) s.persist_migrated_project(p, false);
  for (const auto& [agent, project] : plan.assignments)
    if (auto moved = move_agent_into_project(s, agent, project); !moved)
      return std::unexpected(std::move(moved.error()).context(fmt::format("failed to move agent {} into its project", agent)));
  if (s.audit) s.audit(fmt::format("{} projects, {} agents, backup {}", plan.project_count(), plan.assignments.size(), *backup));
  return UnifiedMigrationResult{.projects = plan.project_count(), .agents = plan.assignments.size(), .backup = *backup};
}

Result<void> run_unified_migration_once(const UnifiedMigrationServices& s) {
  if (!s.db) return fail("agent storage is unavailable");
  const auto projects = s.projects();
  const auto scratch_id = kScratchProjectId.to_string();
  // Project rows keep their ids as text, hence the comparison with the id's string form.
  const bool migrated = std::any_of(projects.begin(), projects.end(), [&](const db::ProjectRow& p) { return p.id == scratch_id; });
  if (!migrated) {
    auto result = migrate_to_unified_workspace(s);
    if (!result) return std::unexpected(std::move(result.error()));
    migration_log().info("migrated to the unified workspace", {kv("projects", result->projects), kv("agents", result->agents)});
    return {};
  }
  auto scratch = s.scratch_folder();
  if (!scratch) return std::unexpected(std::move(scratch.error()));
  const auto notes = s.notes_folder ? s.notes_folder(*scratch) : *scratch;
  // On a node that already has Scratch, only a lacking Notes project is added; workspaces and
  // agents are not planned again.
  if (auto missing = missing_builtin_projects(projects, notes, Timestamp::now())) {
    migration_log().info("adding missing built-in project", {kv("project_id", missing->id), kv("name", missing->name)});
    s.persist_migrated_project(*missing, true);
  }
  return {};
}

void spawn_unified_migration(std::shared_ptr<const UnifiedMigrationServices> services, const boost::asio::any_io_executor& executor) {
  // The closure owns a copy of the shared pointer, which keeps the object alive for the task,
  // since the task takes it only by reference.
  spawn_logged(executor, "unified workspace migration", [services]() -> asio::awaitable<void> { co_await unified_migration_task(services); });
}

asio::awaitable<void> unified_migration_task(const std::shared_ptr<const UnifiedMigrationServices>& services) {
  Timer timer(services->loop, std::chrono::seconds(60));
  co_await timer.async_wait(asio::use_awaitable);
  for (;;) {
    // The whole attempt runs on the blocking pool, so the callbacks it uses are called from a pool
    // thread and not from the loop.
    auto attempt = co_await run_blocking(*services->blocking, [&] { return run_unified_migration_once(*services); });
    // A fresh data folder's migration (its backup and moves) leaves a few MB resident.
    co_await give_back_pass_memory(*services->blocking);
    // Checked after the memory is given back, so that step follows failed attempts as well as the
    // successful one.
    if (attempt) co_return;
    migration_log().warn("unified workspace migration deferred, retrying", {kv("error", attempt.error().to_string())});
    // The wait counts from the end of the failed attempt: if the first one starts at 60 s and
    // takes 5 s, the second starts no earlier than 365 s.
    timer.expires_after(std::chrono::seconds(300));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace wendro::daemon::agent
