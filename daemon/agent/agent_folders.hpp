#pragma once
// The folder a new agent works in, by its workspace kind: the folder the request names for
// dedicated agents and the assistant, the node's folder for agents without a workspace (the
// setting, else "wendro" in the run-as account's home) for common agents, and the project's
// own folder for project agents on the node that holds the project.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "protocol/agent/agent_parts.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::agent {

struct ProjectFolder {
  std::string name;
  std::string working_dir;
  std::optional<std::string> node_id;
};

struct FolderInputs {
  std::optional<std::string> requested;        // the folder the request names
  AgentWorkspaceKind kind = AgentWorkspaceKind::Dedicated;
  std::optional<Uuid> project_id;
  std::optional<std::string> default_agent_dir;  // `default_agent_dir`
  std::optional<std::filesystem::path> home;     // of the account the agent runs as
  std::optional<std::string> this_node;          // none on a standalone node
  std::function<std::optional<ProjectFolder>(const Uuid&)> project;
};

// Errors: "agent workspace folder is required", "{} is not an absolute folder", "the agent's
// run-as account has no home folder", "a project agent needs a project", "project {} not
// found", "project {} has no folder", "project {} lives on another node", "no notes vault is
// kept on this node".
Result<std::filesystem::path> agent_folder_for_kind(const FolderInputs& in);

}  // namespace wendro::daemon::agent
