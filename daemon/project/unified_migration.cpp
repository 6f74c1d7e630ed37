/*
 * Works out how existing projects, agent workspaces and agents fit into one project model, and
 * returns the result as a plan without applying it. Workspaces are mapped to projects first, then
 * missing built-in projects are added, and agents come last because their targets depend on both
 * steps. The set of known ids runs through all three stages, covering projects that exist and
 * those the plan will create. Separate helpers build the projects, find a missing notes project
 * and refuse the migration while connected nodes run a different version.
 */
#include "daemon/project/unified_migration.hpp"

#include <algorithm>
#include <cctype>
#include <tuple>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "daemon/project/handlers.hpp"

namespace wendro::daemon::project {

namespace {

// Equal once trailing '/' and '\' are ignored on both sides.
bool same_folder(std::string_view a, std::string_view b) {
  // Only the ends are trimmed: "C:\work\" equals "C:\work", but "C:/work" does not, and letter
  // case counts.
  auto trimmed = [](std::string_view s) {
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
    return s;
  };
  return trimmed(a) == trimmed(b);
}

// The last component of a folder written with either separator.
std::string_view final_name(std::string_view dir) {
  while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.remove_suffix(1);
  // "/srv/ws/app/" gives "app"; text without a separator is returned whole.
  const std::size_t cut = dir.find_last_of("/\\");
  return cut == std::string_view::npos ? dir : dir.substr(cut + 1);
}

// Names the former layout generated (a UUID, or a word with "-" and eight hex digits) never
// match a workspace by name.
bool generated_name(std::string_view name) {
  if (Uuid::parse(name)) return true;
  const std::size_t dash = name.rfind('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view tail = name.substr(dash + 1);
  // "blog-1a2b3c4d" counts as generated, while "blog-v2" does not because its tail has two
  // characters. The cast is needed because isxdigit is undefined for negative char values.
  return tail.size() == 8 && std::ranges::all_of(tail, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

Project builtin_project(BuiltinProject kind, std::string folder, Timestamp at) {
  Project p;
  const bool scratch = kind == BuiltinProject::scratch;
  p.id = scratch ? scratch_project_id() : notes_project_id();
  p.name = scratch ? "Scratch" : "Notes";
  p.working_dir = std::move(folder);
  p.created_at = at;
  p.updated_at = at;
  p.workspace.builtin = scratch ? WorkspaceBuiltin::Scratch : WorkspaceBuiltin::Notes;
  p.workspace.default_view = AgentView::Chat;
  return p;
}

// The project takes over the workspace's id, so a later plan finds that id among the existing
// projects and does not create it again.
Project project_from_workspace(const AgentWorkspaceRecord& w) {
  Project p;
  p.id = w.id;
  p.name = w.name;
  p.working_dir = w.dir;
  p.node_id = w.node_id;
  p.created_at = w.created_at;
  p.updated_at = w.updated_at;
  p.workspace.sync = true;
  p.workspace.context_project_id = w.project_id;
  return p;
}

std::vector<Project> missing_notes_project(const std::vector<Project>& projects, const std::string& notes_dir, Timestamp at) {
  auto has = [&](const Uuid& id) { return std::ranges::any_of(projects, [&](const Project& p) { return p.id == id; }); };
  // Adds notes only beside an existing scratch project. Without scratch the result is empty; the
  // migration plan creates both built-ins.
  if (!has(scratch_project_id()) || has(notes_project_id())) return {};
  return {builtin_project(BuiltinProject::notes, notes_dir, at)};
}

Result<void> check_cluster_versions_for_migration(const ClusterInfo& status) {
  const std::string own = status.version.value_or("");
  std::vector<std::string> behind;
  for (const NodeInfo& node : status.peers) {
    // Disconnected nodes do not block the migration. Any difference counts, newer versions
    // included, and a peer that reports no version differs from a node that has one.
    if (node.id == status.node_id || !node.connected || node.version == status.version) continue;
    behind.push_back(fmt::format("{} ({})", node.display_name.value_or(node.id.to_string()), node.version.value_or("unknown version")));
  }
  if (behind.empty()) return {};
  return failf("update every node to {} before migrating; on another version: {}", own, fmt::join(behind, ", "));
}

UnifiedMigrationPlan plan_unified_migration(const MigrationInput& in) {
  UnifiedMigrationPlan plan;
  for (const Project& p : in.projects) {
    if (p.workspace.builtin == WorkspaceBuiltin::Scratch) {
      plan.scratch_created_at = p.created_at;
      break;
    }
  }
  // Holds the ids of existing projects and, as the plan grows, of those it creates, so no id is
  // created twice.
  std::set<Uuid> known;
  for (const Project& p : in.projects) known.insert(p.id);

  // Each live workspace, by id, maps to a project: itself, an adopted project of its folder, or
  // a new one.
  std::vector<const AgentWorkspaceRecord*> workspaces;
  for (const auto& w : in.workspaces)
    if (!w.removed) workspaces.push_back(&w);
  // A fixed order keeps the plan independent of how the workspaces were listed, and decides which
  // one wins when an agent matches several.
  std::ranges::sort(workspaces, {}, [](const AgentWorkspaceRecord* w) { return w->id; });
  std::vector<std::pair<const AgentWorkspaceRecord*, Uuid>> mapped;
  for (const AgentWorkspaceRecord* w : workspaces) {
    if (known.contains(w->id)) {
      mapped.emplace_back(w, w->id);
      continue;
    }
    // The node must match too, since the same path on another node is a different folder. Only
    // existing projects are searched, so two workspaces that share a folder no project has each
    // get their own project.
    auto same = std::ranges::find_if(in.projects, [&](const Project& p) {
      return p.node_id && *p.node_id == w->node_id && same_folder(p.working_dir, w->dir);
    });
    if (same != in.projects.end()) {
      mapped.emplace_back(w, same->id);
      // A project that already syncs is mapped but needs no update.
      if (!same->workspace.sync) {
        Project adopted = *same;
        adopted.workspace.sync = true;
        if (!adopted.workspace.context_project_id) adopted.workspace.context_project_id = w->project_id;
        // Keeps the time from moving backwards when the project was updated later than the plan's
        // now.
        adopted.updated_at = std::max(adopted.updated_at, in.now);
        plan.project_notes.push_back({adopted.name, adopted.id, {ProjectOriginKind::adopted_for_workspace, w->id}});
        plan.projects_to_update.push_back(std::move(adopted));
      }
      continue;
    }
    Project created = project_from_workspace(*w);
    known.insert(created.id);
    mapped.emplace_back(w, created.id);
    plan.project_notes.push_back({created.name, created.id, {ProjectOriginKind::created_from_workspace, w->id}});
    plan.projects_to_create.push_back(std::move(created));
  }
  for (auto [kind, dir, origin] : {std::tuple{BuiltinProject::scratch, &in.scratch_dir, ProjectOriginKind::builtin_scratch},
                                   std::tuple{BuiltinProject::notes, &in.notes_dir, ProjectOriginKind::builtin_notes}}) {
    Project p = builtin_project(kind, *dir, in.now);
    if (known.contains(p.id)) continue;
    known.insert(p.id);
    plan.project_notes.push_back({p.name, p.id, {origin, std::nullopt}});
    plan.projects_to_create.push_back(std::move(p));
  }

  std::vector<const MigrationAgent*> agents;
  for (const auto& a : in.agents) agents.push_back(&a);
  // Oldest first, with the id settling equal times, so the moves come out in a stable order.
  std::ranges::sort(agents, [](const MigrationAgent* a, const MigrationAgent* b) {
    return std::tie(a->created_at, a->id) < std::tie(b->created_at, b->id);
  });
  for (const MigrationAgent* a : agents) {
    Uuid target;
    AgentMoveReason reason{};
    switch (a->workspace_kind) {
      case AgentWorkspaceKind::Assistant:
        ++plan.assistants_skipped;
        // Continues the agent loop, not the switch, so assistants never reach the move logic
        // below.
        continue;
      case AgentWorkspaceKind::Project:
        ++plan.agents_unchanged;
        continue;
      case AgentWorkspaceKind::Common:
        target = scratch_project_id(), reason = AgentMoveReason::common;
        break;
      case AgentWorkspaceKind::Notes:
        target = notes_project_id(), reason = AgentMoveReason::notes;
        break;
      case AgentWorkspaceKind::Dedicated: {
        const std::string_view name = final_name(a->workspace_dir);
        const bool by_name = !generated_name(name);
        // The first workspace in id order that passes either test wins. An agent in
        // "blog-1a2b3c4d" can match only by folder, while one in "/old/blog" also matches a
        // workspace named "blog".
        auto match = std::ranges::find_if(mapped, [&](const auto& m) {
          return same_folder(m.first->dir, a->workspace_dir) || (by_name && m.first->name == name);
        });
        if (match != mapped.end()) target = match->second, reason = AgentMoveReason::workspace;
        else target = scratch_project_id(), reason = AgentMoveReason::fallback;
        break;
      }
    }
    // An agent already in a known project leaves it only for a matched workspace. A Common agent
    // in existing project X stays in X, but moves to scratch if it has no project or its project
    // is unknown.
    const bool stays = a->project_id == target ||
                       (a->project_id && known.contains(*a->project_id) && reason != AgentMoveReason::workspace);
    if (stays) {
      ++plan.agents_unchanged;
      continue;
    }
    // The move carries the title and reason, while the assignment holds just the id pair; both
    // lists grow together.
    plan.agent_moves.push_back({a->title, a->id, target, reason});
    plan.agent_assignments.emplace_back(a->id, target);
  }
  return plan;
}

}  // namespace wendro::daemon::project
