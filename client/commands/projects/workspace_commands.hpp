#pragma once
// `wendro workspace`: list, create, show, change and delete projects, open one from a saved
// layout, import the folders coding agents know on a node, and clone a repository onto a node
// as a new project.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"
#include "protocol/layout/workspace_open_result.hpp"
#include "protocol/project/project.hpp"
#include "protocol/project/project_import.hpp"

namespace wendro::client {

bool is_workspace_command(const cli::Matches& command);
Task<Result<void>> run_workspace_command(const cli::Matches& command, DaemonConnection& connection,
                                         const Console& console);

// What `workspace open` prints: a heading, then one line per slot (name, kind, action, id).
std::string open_report_text(const WorkspaceOpenResult& result);

// One line per saved layout: "{id}  {name}[ (default)]: {slot} [{kind}], ...".
std::vector<std::string> layout_lines(const ProjectWorkspace& workspace);

// The id of the node that answers on this connection, from its `cluster_status`.
Task<Result<Uuid>> connected_node_id(DaemonConnection& connection, const Console& console);

// `github:owner/name`, `azure-devops:org/project/repo` (or `ado:`), or a bare GitHub path.
Result<ProjectRepoLink> parse_repo_link(std::string_view text);
// {"*": user} for a user that is not blank, else the empty map.
std::map<std::string, std::string> run_as_users_from_option(const std::optional<std::string>& user);
// One line per entry, sorted: the "*" entry as the user alone, others "{user} (on {node})".
std::vector<std::string> run_as_display_lines(const std::map<std::string, std::string>& run_as);
// The import candidate's coding tools as the listing names them: "claude", "codex".
std::vector<std::string> import_source_names(const std::vector<ProjectImportSource>& sources);

}  // namespace wendro::client
