#pragma once
// The built-in projects and the plan that moves agents from the former per-agent workspaces
// into projects. "Scratch" (agents without a project of their own) and "Notes" (agents working
// on notes) exist on every node under fixed ids. The planner decides, without touching any
// storage, which projects to create or adopt for the former workspaces and which agent moves
// to which project; the migration driver applies the plan.

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "protocol/agent/parts.hpp"
#include "protocol/agent/workspace.hpp"
#include "protocol/cluster/cluster_info.hpp"
#include "protocol/project/project.hpp"
#include "util/error.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::project {

enum class BuiltinProject { scratch, notes };

// The built-in project in `folder`, stamped `at`, tied to no node.
Project builtin_project(BuiltinProject kind, std::string folder, Timestamp at);

// The project that stands for a former agent workspace (same id, name, folder and node).
Project project_from_workspace(const AgentWorkspaceRecord& workspace);

// The built-in Notes project when a Scratch project exists and no Notes project does.
std::vector<Project> missing_notes_project(const std::vector<Project>& projects, const std::string& notes_dir, Timestamp at);

// Migrating needs every connected node on this node's version. Error: "update every node to {}
// before migrating; on another version: {}" naming each such node as "<name or id> (<version
// or "unknown version">)".
Result<void> check_cluster_versions_for_migration(const ClusterInfo& status);

// What the planner reads of an agent.
struct MigrationAgent {
  Uuid id;
  std::string title;
  Timestamp created_at;
  std::optional<Uuid> project_id;
  AgentWorkspaceKind workspace_kind{};
  std::string workspace_dir;  // the agent's own folder in the former layout
};

struct MigrationInput {
  std::string scratch_dir;
  std::string notes_dir;
  std::vector<Project> projects;
  std::vector<AgentWorkspaceRecord> workspaces;  // the removed ones are ignored
  std::vector<MigrationAgent> agents;
  Timestamp now;
};

enum class ProjectOriginKind { builtin_scratch, builtin_notes, created_from_workspace, adopted_for_workspace };
struct ProjectOrigin {
  ProjectOriginKind kind{};
  std::optional<Uuid> workspace_id;  // for the two workspace kinds
  bool operator==(const ProjectOrigin&) const = default;
};
struct ProjectNote {
  std::string name;
  Uuid project_id;
  ProjectOrigin origin;
  bool operator==(const ProjectNote&) const = default;
};

enum class AgentMoveReason { workspace, common, notes, fallback };
struct AgentMove {
  std::string title;
  Uuid agent_id;
  Uuid project_id;
  AgentMoveReason reason{};
  bool operator==(const AgentMove&) const = default;
};

struct UnifiedMigrationPlan {
  std::vector<ProjectNote> project_notes;  // projects created or adopted, in the order decided
  std::vector<AgentMove> agent_moves;
  std::size_t agents_unchanged = 0;
  std::size_t assistants_skipped = 0;
  std::optional<Timestamp> scratch_created_at;  // of the first current project built in as Scratch
  std::vector<Project> projects_to_create;      // workspace projects, then Scratch, then Notes
  std::vector<Project> projects_to_update;      // current projects adopted for a workspace
  std::vector<std::pair<Uuid, Uuid>> agent_assignments;  // (agent, project) of every move
};

UnifiedMigrationPlan plan_unified_migration(const MigrationInput& input);

}  // namespace wendro::daemon::project
