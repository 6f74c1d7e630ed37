#pragma once
// The account a project's work runs as on this node. A project's `run_as_users` map names an
// account per node (keyed by the node's id as text) and one for every node ("*"). A project's
// entry wins over the caller's account; the caller's account (at the outermost level the node's
// `default_session_user`) applies when the project names none. A node outside a cluster has no
// key, so only the "*" entry applies there.

#include <functional>
#include <optional>
#include <string>

#include "daemon/db/projects/projects.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::session {

// A copy of the project with that id from wherever the node keeps projects; none when unknown.
using ProjectLookup = std::function<std::optional<db::ProjectRow>(const Uuid&)>;

// The entry under `node_key` when given and present, else the "*" entry, else none.
std::optional<std::string> project_run_as_user(const db::ProjectRow& project, const std::optional<std::string>& node_key);

std::optional<std::string> run_as_user_for_project(const Uuid& project_id, const std::optional<std::string>& node_key,
                                                   const ProjectLookup& find_project);

// Without a project, the fallback; otherwise the project's account for this node, else the
// fallback. `node_key`: this node's id as text inside a cluster, none outside.
std::optional<std::string> resolve_session_run_as_user(const std::optional<std::string>& fallback,
                                                     const std::optional<std::string>& node_key,
                                                     const ProjectLookup& find_project,
                                                     const std::optional<Uuid>& project_id);

}  // namespace wendro::daemon::session
