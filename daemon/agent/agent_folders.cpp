/*
 * Picks the folder for a new agent purely from the values the caller gathered. It makes no file
 * system call itself, so the returned path may not exist yet.
 */
#include "daemon/agent/agent_folders.hpp"

#include "util/text/ascii.hpp"

namespace wendro::daemon::agent {

Result<std::filesystem::path> agent_folder_for_kind(const FolderInputs& in) {
  switch (in.kind) {
    case AgentWorkspaceKind::Dedicated:
    case AgentWorkspaceKind::Assistant:
      // Trimming only decides whether the folder is blank. The path is used as requested, so "
      // /work" fails the absolute check below.
      if (!in.requested || text::trim_space(*in.requested).empty()) return fail("agent workspace folder is required");
      if (!std::filesystem::path(*in.requested).is_absolute()) return failf("{} is not an absolute folder", *in.requested);
      return std::filesystem::path(*in.requested);
    case AgentWorkspaceKind::Common:
      // A configured folder wins outright: a relative one is an error and does not fall back to
      // the home folder.
      if (in.default_agent_dir) {
        if (!std::filesystem::path(*in.default_agent_dir).is_absolute())
          return failf("{} is not an absolute folder", *in.default_agent_dir);
        return std::filesystem::path(*in.default_agent_dir);
      }
      if (!in.home) return fail("the agent's run-as account has no home folder");
      return *in.home / "wendro";
    case AgentWorkspaceKind::Notes: return fail("no notes vault is kept on this node");
    case AgentWorkspaceKind::Project: {
      if (!in.project_id) return fail("a project agent needs a project");
      // Calling an empty std::function would throw, so a missing lookup counts as a project that
      // was not found.
      auto project = in.project ? in.project(*in.project_id) : std::nullopt;
      if (!project) return failf("project {} not found", in.project_id->to_string());
      if (project->working_dir.empty()) return failf("project {} has no folder", project->name);
      // A project without a node_id counts as local. When this_node is unset, a project that names
      // a node is refused, because a set optional never equals an empty one.
      if (project->node_id && project->node_id != in.this_node) return failf("project {} lives on another node", project->name);
      return std::filesystem::path(project->working_dir);
    }
  }
  return fail("agent workspace folder is required");
}

}  // namespace wendro::daemon::agent
