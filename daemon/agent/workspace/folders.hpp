#pragma once
// The folder a new agent works in, by its workspace kind: the folder the request names for
// dedicated agents and the assistant (never the folder of a project that does not sync its
// files; a syncing project of another node maps to a folder of this node's agent workspaces),
// the node's folder for agents without a workspace (the setting, else "wendro" in the run-as
// account's home) for common agents, this node's notes vault for notes agents, and the
// project's own folder for project agents on the node that holds the project.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/agent/parts.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::agent {

struct ProjectFolder {
  std::string name;
  std::string working_dir;
  std::optional<std::string> node_id;
  bool syncs = false;  // the project's workspace syncs its files
  // The account the project runs as, by node id text or "*" for every node.
  std::map<std::string, std::string> run_as_users;
};

struct FolderInputs {
  std::optional<std::string> requested;        // the folder the request names
  AgentWorkspaceKind kind = AgentWorkspaceKind::Dedicated;
  std::optional<Uuid> project_id;
  std::optional<std::string> default_agent_dir;  // `default_agent_dir`
  std::optional<std::filesystem::path> home;     // of the account the agent runs as
  std::optional<std::string> this_node;          // none on a standalone node
  std::function<std::optional<ProjectFolder>(const Uuid&)> project;
  // Every project of the table; none: no project folder is refused.
  std::function<std::vector<ProjectFolder>()> projects;
  // The folder of this node's agent workspaces for the run-as account.
  std::function<Result<std::filesystem::path>()> workspaces_folder;
  // The folder of the notes vault this node keeps; none: it keeps none.
  std::function<Result<std::filesystem::path>()> notes_folder;
};

// Errors: "agent workspace folder is required", "{} is not an absolute folder", "{} is the
// folder of project {}, which does not sync its files. Start the agent in the project instead
// of using it as an agent workspace", "workspace folder {} has no name", "the agent's run-as
// account has no home folder", "a project agent needs a project", "project {} not found",
// "project {} has no folder", "project {} lives on another node", "no notes vault is kept on
// this node".
Result<std::filesystem::path> resolve_new_agent_folder(const FolderInputs& in);

}  // namespace wendro::daemon::agent
