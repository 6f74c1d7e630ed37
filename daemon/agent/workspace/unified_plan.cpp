// The plan of the unified workspace: the built-in projects, the projects made from named agent
// workspaces and the project each agent moves into; and the cluster's version check before it.
#include "daemon/agent/workspace/unified.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "daemon/agent/workspace/rename.hpp"
#include "daemon/db/agents/updates.hpp"
#include "daemon/db/general/record_tables.hpp"
#include "protocol/layout/workspace_layout.hpp"
#include "protocol/rec/rec.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::agent {

namespace {

// The array size of 17 means 16 characters plus the literal's terminator, so a text of another
// length does not compile. Each character becomes one byte of the id.
constexpr Uuid uuid_of_text(const char (&text)[17]) {
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(text[i]);
  return Uuid(bytes);
}

// Strips both kinds of slash: "/srv/app//" becomes "/srv/app", and "/" becomes empty. The result
// is a view into the caller's text and must not outlive it.
std::string_view without_trailing_separators(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  return path;
}

// Trailing separators go first, so "/srv/app/" yields "app" and not an empty name. A path without
// separators is returned whole.
std::string last_component(std::string_view path) {
  path = without_trailing_separators(path);
  const auto cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Absent settings and settings that can't be parsed both give the defaults, so a damaged value
// does not stop the planning.
ProjectWorkspace workspace_of(const db::ProjectRow& row) {
  if (!row.workspace_json) return {};
  auto parsed = rec::read_text<ProjectWorkspace>(*row.workspace_json);
  return parsed ? std::move(*parsed) : ProjectWorkspace{};
}

}  // namespace

// 6 + 7 letters, two zero bytes and a final 1 make the 16 bytes. Stored rows are recognised by
// these ids, so changing one would make an existing built-in project look absent.
const Uuid kScratchProjectId = uuid_of_text("wendroSCRATCH\0\0\x01");
const Uuid kNotesProjectId = uuid_of_text("wendroNOTES\0\0\0\0\x02");

// Leaves `node_id` unset and sync off, unlike a project made from a named workspace.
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

db::ProjectRow project_from_agent_workspace(const AgentWorkspaceRecord& ws) {
  ProjectWorkspace workspace{.builtin = std::nullopt, .sync = true, .context_project_id = ws.project_id};
  db::ProjectRow row;
  // The project takes over the workspace's own id, so a later plan finds that id among the known
  // projects and doesn't create it again.
  row.id = ws.id.to_string();
  row.name = ws.name;
  row.working_dir = ws.dir;
  row.node_id = ws.node_id.to_string();
  row.created_at = ws.created_at;
  row.updated_at = ws.updated_at;
  row.workspace_json = rec::to_json(workspace);
  return row;
}

UnifiedWorkspacePlan plan_unified_workspace(const std::string& scratch, const std::string& notes,
                                            const std::vector<db::ProjectRow>& projects,
                                            const std::vector<AgentWorkspaceRecord>& workspaces,
                                            const std::vector<db::AgentInfoRow>& agents, Timestamp now) {
  UnifiedWorkspacePlan plan;
  // Ids of the stored projects, extended below with each one planned, so it can answer whether a
  // project will exist after the move.
  std::set<std::string> known;
  for (const auto& p : projects) known.insert(p.id);

  std::vector<AgentWorkspaceRecord> live;
  for (const auto& w : workspaces)
    if (!w.removed) live.push_back(w);
  // A fixed order by id makes the plan independent of the order the rows were loaded in. It must
  // come before `mapped` is filled, because that holds pointers into `live`, which may not change
  // afterwards.
  std::sort(live.begin(), live.end(), [](const auto& a, const auto& b) { return a.id.bytes() < b.id.bytes(); });
  std::vector<std::pair<const AgentWorkspaceRecord*, std::string>> mapped;  // workspace, project id
  for (const auto& w : live) {
    const auto id = w.id.to_string();
    if (known.contains(id)) {
      mapped.emplace_back(&w, id);
      continue;
    }
    const auto node = w.node_id.to_string();
    const auto dir = without_trailing_separators(w.dir);
    // The node must match as well as the folder, since the same path on two nodes means two
    // different folders. Trailing slashes are ignored: "/srv/app/" matches "/srv/app".
    auto same = std::find_if(projects.begin(), projects.end(), [&](const db::ProjectRow& p) {
      return p.node_id == node && without_trailing_separators(p.working_dir) == dir;
    });
    if (same != projects.end()) {
      mapped.emplace_back(&w, same->id);
      auto workspace = workspace_of(*same);
      // A project that already syncs is used as it is. Otherwise sync is turned on, and the
      // workspace's context project fills in only where the project has none of its own.
      if (!workspace.sync) {
        auto adopted = *same;
        workspace.sync = true;
        if (!workspace.context_project_id) workspace.context_project_id = w.project_id;
        adopted.workspace_json = rec::to_json(workspace);
        // Keeps the timestamp from moving backwards when the stored one is ahead of this node's
        // clock.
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
  // Oldest agent first, with the id as a tie-break, so that equal creation times still give a
  // fixed order.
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
        // A generated-looking folder name is no evidence that agent and workspace belong together,
        // so such a folder can match by path only.
        const bool name_counts = text::is_valid_utf8(name) && !name.empty() && !looks_generated_name(name);
        // The first hit in workspace id order wins, by folder or by name: a name match on an
        // earlier workspace beats a folder match on a later one.
        for (const auto& [w, project] : mapped)
          if (without_trailing_separators(w->dir) == dir || (name_counts && w->name == name)) {
            target = project;
            matched = true;
            break;
          }
        if (!target) target = scratch_id;
        break;
      }
      case AgentWorkspaceKind::Common: target = scratch_id; break;
      case AgentWorkspaceKind::Notes: target = notes_id; break;
      case AgentWorkspaceKind::Assistant:
      // These kinds get no target, so their current project stays untouched.
      case AgentWorkspaceKind::Project: break;
    }
    if (!target) continue;
    if (a->project_id == target) continue;
    // A default target does not pull an agent out of a project that exists: a dedicated agent in
    // known project P with no matching workspace stays in P. With a match it moves, and so does
    // one whose project id is unknown.
    if (a->project_id && known.contains(*a->project_id) && !matched) continue;
    plan.assignments.emplace_back(a->id, *target);
  }
  return plan;
}

std::optional<db::ProjectRow> missing_builtin_projects(const std::vector<db::ProjectRow>& projects, const std::string& notes,
                                                       Timestamp now) {
  auto has = [&](const Uuid& id) {
    const auto text = id.to_string();
    return std::any_of(projects.begin(), projects.end(), [&](const db::ProjectRow& p) { return p.id == text; });
  };
  // Returns nothing without Scratch, because such a node still has the full move ahead, and that
  // adds Notes itself.
  if (!has(kScratchProjectId) || has(kNotesProjectId)) return std::nullopt;
  return builtin_project(BuiltinKind::notes, notes, now);
}

Result<void> check_cluster_versions(const std::string& node_id, const std::string& version, const std::vector<PeerVersion>& peers) {
  std::string blocking;
  for (const auto& p : peers) {
    // Disconnected peers don't block the move. A connected peer without a version does, since an
    // empty optional never equals a filled one; it is listed like "n7 (unknown version)".
    if (!p.connected || p.id == node_id || p.version == std::optional<std::string>(version)) continue;
    if (!blocking.empty()) blocking += ", ";
    blocking += fmt::format("{} ({})", p.display_name.value_or(p.id), p.version.value_or("unknown version"));
  }
  if (blocking.empty()) return {};
  return failf("update every node to {} before migrating; on another version: {}", version, blocking);
}

}  // namespace wendro::daemon::agent
