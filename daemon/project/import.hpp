#pragma once
// Taking over the folders other coding tools know as projects, in two requests: the candidates
// a node's tools have worked in (its own agent folders left out, existing projects marked), and
// the import of the folders a user picked, one project each, with the skipped ones and why.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/project/import_scan.hpp"
#include "daemon/project/handlers.hpp"

namespace wendro::daemon::project {

// The project of that node (or of none) whose folder has the key; none when no project uses it.
std::optional<Uuid> find_project_by_folder(const std::map<std::string, db::ProjectRow>& projects, const Uuid& node,
                                           const std::string& key);

// The scan's entries outside the excluded folders as candidates, newest use first, then those
// without a time, each group by path.
std::vector<ProjectImportCandidate> build_import_candidates(std::vector<ImportCandidateEntry> entries,
                                                            const std::map<std::string, db::ProjectRow>& projects,
                                                            const Uuid& node,
                                                            const std::vector<std::filesystem::path>& excluded);

// Why a requested folder is not imported (first hit wins), or none.
std::optional<ProjectImportSkipReason> check_import_path(const std::string& path,
                                                         const std::map<std::string, db::ProjectRow>& projects,
                                                         const Uuid& node, const std::set<std::string>& imported);

// `project_import_candidates` or `project_import_error`.
boost::asio::awaitable<ServerMessage> handle_list_import_candidates(const ProjectServices& services,
                                                                    client_message::ListProjectImportCandidates request);
// `projects_imported` or `project_import_error`.
boost::asio::awaitable<ServerMessage> handle_import_projects(const ProjectServices& services,
                                                            client_message::ImportProjects request);

}  // namespace wendro::daemon::project
