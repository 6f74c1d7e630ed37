/*
 * Chooses the folder for a new agent from its workspace kind and the inputs and callbacks in
 * FolderInputs. Kinds whose request names a folder go through named_folder, which refuses folders
 * of projects that do not sync and maps a syncing project of another node to a local folder. The
 * other kinds take their folder from settings, the home folder, the notes vault or the project.
 * Nothing is created here; the disk is read just to compare two paths.
 */
#include "daemon/agent/workspace/folders.hpp"

#include <system_error>

#include "util/text/ascii.hpp"

namespace wendro::daemon::agent {
namespace {

namespace fs = std::filesystem;

std::string_view without_trailing_separators(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  return path;
}

// The same folder: as text without trailing separators, else as the canonical paths of two
// folders that both exist.
bool same_folder(std::string_view a, std::string_view b) {
  a = without_trailing_separators(a);
  b = without_trailing_separators(b);
  if (a == b) return true;
  std::error_code ec_a, ec_b;
  // canonical resolves symbolic links but fails for a path that does not exist, so a missing
  // folder can match by its text alone.
  const auto ca = fs::canonical(fs::path(a), ec_a), cb = fs::canonical(fs::path(b), ec_b);
  return !ec_a && !ec_b && ca == cb;
}

// The text after the last separator, one trailing separator ignored.
std::string_view last_component(std::string_view path) {
  // Both separators are accepted whatever the platform. With "/srv/a//" one slash is dropped and
  // the name comes out empty, which named_folder reports as an error.
  if (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  const auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

Result<fs::path> named_folder(const FolderInputs& in) {
  // Trimming serves just this test for blank input; the folder itself is used exactly as sent.
  if (!in.requested || text::trim_space(*in.requested).empty()) return fail("agent workspace folder is required");
  const std::string& folder = *in.requested;
  if (!fs::path(folder).is_absolute()) return failf("{} is not an absolute folder", folder);
  if (in.projects) {
    for (const auto& project : in.projects()) {
      // The test for an empty working_dir has to come before the comparison: without its
      // separators "/" is empty too, and the two would count as the same folder.
      if (project.syncs || project.working_dir.empty() || !same_folder(folder, project.working_dir)) continue;
      return failf("{} is the folder of project {}, which does not sync its files. Start the agent in the project "
                   "instead of using it as an agent workspace",
                   folder, project.name);
    }
  }
  // A syncing project of another node has no copy of its folder here: the agent gets a folder
  // of the same name among this node's agent workspaces.
  if (in.project_id && in.project) {
    const auto project = in.project(*in.project_id);
    // On a standalone node this_node is empty, so a project that names any node counts as
    // elsewhere.
    const bool elsewhere = project && project->node_id && (!in.this_node || project->node_id != in.this_node);
    // The request must name the project's folder letter for letter. For "/srv/work/alpha" and a
    // local base of "/data/ws" the agent gets "/data/ws/alpha"; a different folder is used as
    // named.
    if (elsewhere && project->syncs && project->working_dir == folder && in.workspaces_folder) {
      const auto name = last_component(folder);
      if (name.empty()) return failf("workspace folder {} has no name", folder);
      auto base = in.workspaces_folder();
      if (!base) return std::unexpected(std::move(base.error()));
      return *base / std::string(name);
    }
  }
  return fs::path(folder);
}

}  // namespace

Result<fs::path> resolve_new_agent_folder(const FolderInputs& in) {
  switch (in.kind) {
    case AgentWorkspaceKind::Dedicated:
    case AgentWorkspaceKind::Assistant: return named_folder(in);
    case AgentWorkspaceKind::Common:
      if (in.default_agent_dir) {
        if (!fs::path(*in.default_agent_dir).is_absolute()) return failf("{} is not an absolute folder", *in.default_agent_dir);
        return fs::path(*in.default_agent_dir);
      }
      if (!in.home) return fail("the agent's run-as account has no home folder");
      return *in.home / "wendro";
    case AgentWorkspaceKind::Notes:
      if (!in.notes_folder) return fail("no notes vault is kept on this node");
      return in.notes_folder();
    case AgentWorkspaceKind::Project: {
      if (!in.project_id) return fail("a project agent needs a project");
      auto project = in.project ? in.project(*in.project_id) : std::nullopt;
      if (!project) return failf("project {} not found", in.project_id->to_string());
      // A project without a node_id passes as local. One that names a node is refused on a
      // standalone node, where this_node is empty.
      if (project->node_id && project->node_id != in.this_node) return failf("project {} lives on another node", project->name);
      if (text::trim_space(project->working_dir).empty()) return failf("project {} has no folder", project->name);
      return fs::path(project->working_dir);
    }
  }
  // Reached just for a kind outside the listed values, since every case above returns.
  return fail("agent workspace folder is required");
}

}  // namespace wendro::daemon::agent
