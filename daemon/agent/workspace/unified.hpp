#pragma once
// The one-time move of a node's agents into the unified workspace, where every agent belongs to
// a project: each live named workspace becomes a project (or adopts the project of its node and
// folder), the built-in Scratch and Notes projects are added, and each agent that needs one gets
// its project. Agents keep their kind and folder; nothing on disk moves. The node counts as
// migrated once the Scratch project exists. The database is copied first; a peer on another
// version, or an agent in a turn, defers the move (retried every five minutes).

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/db/agents/agents.hpp"
#include "daemon/db/engine/database.hpp"
#include "daemon/db/projects/projects.hpp"
#include "protocol/agent/workspace.hpp"
#include "util/error.hpp"
#include "util/timestamp.hpp"

namespace wendro::daemon::agent {

extern const Uuid kScratchProjectId;  // 77656e64-726f-5343-5241-544348000001
extern const Uuid kNotesProjectId;    // 77656e64-726f-4e4f-5445-530000000002

struct UnifiedWorkspacePlan {
  std::vector<db::ProjectRow> new_projects;
  std::vector<db::ProjectRow> adopted_projects;
  std::vector<std::pair<std::string, std::string>> assignments;  // agent id, project id
  std::size_t project_count() const { return new_projects.size() + adopted_projects.size(); }
};

enum class BuiltinKind { scratch, notes };
db::ProjectRow builtin_project(BuiltinKind kind, const std::string& folder, Timestamp now);
db::ProjectRow project_from_agent_workspace(const AgentWorkspaceRecord& workspace);
// The plan of the move; never fails and writes nothing.
UnifiedWorkspacePlan plan_unified_workspace(const std::string& scratch, const std::string& notes,
                                            const std::vector<db::ProjectRow>& projects,
                                            const std::vector<AgentWorkspaceRecord>& workspaces,
                                            const std::vector<db::AgentInfoRow>& agents, Timestamp now);
// The Notes project when Scratch exists and Notes does not.
std::optional<db::ProjectRow> missing_builtin_projects(const std::vector<db::ProjectRow>& projects, const std::string& notes,
                                                       Timestamp now);

struct PeerVersion {
  std::string id;
  std::optional<std::string> display_name, version;
  bool connected = false;
};
// "update every node to {} before migrating; on another version: {}" when a connected peer runs
// another version (or says none).
Result<void> check_cluster_versions(const std::string& node_id, const std::string& version, const std::vector<PeerVersion>& peers);

// What the move needs of the daemon, wired at start-up.
struct UnifiedMigrationServices {
  db::DatabaseHandle db;
  boost::asio::any_io_executor loop;
  boost::asio::thread_pool* blocking = nullptr;  // the store's calls run here
  // The project table as it is now.
  std::function<std::vector<db::ProjectRow>()> projects;
  // Writes one project into the table and the store and announces it (never fails).
  std::function<void(const db::ProjectRow&, bool is_new)> persist_migrated_project;
  // Announces an agent whose project was set.
  std::function<void(const db::AgentInfoRow&)> agent_moved;
  std::function<void(std::string_view detail)> audit;
  std::function<Result<std::string>()> scratch_folder;
  // The folder of the vault this node keeps, as text; the argument when it keeps none.
  std::function<std::string(std::string fallback)> notes_folder;
  // This node's id and version and its peers; none on a standalone node.
  std::function<std::optional<std::pair<std::pair<std::string, std::string>, std::vector<PeerVersion>>>()> cluster;
};

struct UnifiedMigrationResult {
  std::size_t projects = 0, agents = 0;
  std::string backup;
};

// Sets the agent's project and announces it. Errors: the store's, "agent {} not found".
Result<void> move_agent_into_project(const UnifiedMigrationServices& services, const std::string& agent_id, const std::string& project_id);
Result<UnifiedMigrationResult> migrate_to_unified_workspace(const UnifiedMigrationServices& services);
// One attempt: the full move, or only the missing built-in projects on a migrated node.
Result<void> run_unified_migration_once(const UnifiedMigrationServices& services);
// Waits a minute, then tries every five minutes until an attempt succeeds.
// The caller keeps `services` alive until the task ends.
boost::asio::awaitable<void> unified_migration_task(const std::shared_ptr<const UnifiedMigrationServices>& services);
// Starts the task on `executor`; nothing waits for it.
void spawn_unified_migration(std::shared_ptr<const UnifiedMigrationServices> services, const boost::asio::any_io_executor& executor);

}  // namespace wendro::daemon::agent
