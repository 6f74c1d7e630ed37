#pragma once
// What the folder of a new agent is chosen from, read from the node's tables: a project's
// folder, node and whether its workspace syncs its files; the notes vault this node keeps.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "daemon/agent/workspace/folders.hpp"
#include "daemon/agent/services.hpp"
#include "daemon/config/sections/notes.hpp"
#include "daemon/db/projects/projects.hpp"
#include "util/error.hpp"

namespace wendro::daemon::agent {

ProjectFolder project_folder_of(const db::ProjectRow& project);

// The account the work of a project runs as on this node: its entry for this node, else its
// "*" entry, else the node's default session account (also without a project).
std::optional<std::string> project_run_as_user_on_node(const AgentServices& services, const std::optional<Uuid>& project_id);
// The same for the agent's project; the agent's own run-as setting is not consulted (an agent
// that cannot be loaded counts as one without a project).
std::optional<std::string> agent_run_as_user(const AgentServices& services, const Uuid& agent_id);

}  // namespace wendro::daemon::agent
