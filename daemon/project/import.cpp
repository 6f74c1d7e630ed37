/*
 * Answers the two import requests: which folders the coding tools of an account have worked in,
 * and the creation of projects for the folders picked from them. Listing scans the tool files,
 * drops entries inside the daemon's agent folders and marks those that exist or already have a
 * project. Importing checks each path in turn and sends the good ones through create_project. Both
 * work on a copy of the project map, so the lock is not held during disk access or a co_await.
 */
#include "daemon/project/import.hpp"

#include <algorithm>
#include <cstdlib>
#include <shared_mutex>

#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "protocol/project/folder_paths.hpp"
#include "protocol/server_message/files/projects.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::project {

namespace fs = std::filesystem;
namespace sm = server_message;
namespace cm = client_message;

namespace {

const Log& import_log() {
  static const Log log("wendro_daemon::server::project_import");
  return log;
}

// The path's components, with "/" and "\" both separating.
std::vector<std::string_view> components(std::string_view path) {
  // The views point into the given path, which must outlive them.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Runs one step past the end so that the last component is added as well. Empty components are
  // dropped: "/a//b/" gives "a" and "b".
  for (std::size_t i = 0; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (i > start) out.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

// Compares whole components, so "/home/ann/x" and "/home/ann" itself are inside "/home/ann", but
// "/home/anne" is not.
bool inside_folder(std::string_view path, std::string_view folder) {
  auto p = components(path), f = components(folder);
  // A folder without components, such as "/", holds nothing here; otherwise a single excluded "/"
  // would remove every candidate.
  if (f.empty() || p.size() < f.size()) return false;
  // The components no longer show a leading slash, so "/a/b" and "a/b" would look alike without
  // this test.
  if (path.starts_with('/') != folder.starts_with('/')) return false;
  return std::equal(f.begin(), f.end(), p.begin());
}

bool names_folder(const std::string& path) {
  std::error_code ec;
  // The error_code form does not throw: a path that cannot be examined counts as no folder. A link
  // to a folder counts as one.
  return fs::is_directory(fs::path(path), ec);
}

std::map<std::string, db::ProjectRow> copy_projects(const ProjectServices& services) {
  if (!services.projects || !services.lock) return {};
  std::shared_lock guard(*services.lock);
  return *services.projects;
}

// The daemon's own account, as the coding tools would see it.
AgentSetupTarget own_account() {
  AgentSetupTarget target;
  // Unset variables are left out, so that the scan falls back to the folders under the home.
  if (const char* home = std::getenv("HOME")) target.home = home;
  for (const char* name : {"CLAUDE_CONFIG_DIR", "CODEX_HOME"})
    if (const char* value = std::getenv(name)) target.env.emplace(name, value);
  return target;
}

}  // namespace

// The key must come from folder_key, since each row's folder is put through it before the
// comparison. A row without a node belongs to any node.
std::optional<Uuid> find_project_by_folder(const std::map<std::string, db::ProjectRow>& projects, const Uuid& node,
                                           const std::string& key) {
  const std::string node_text = node.to_string();
  for (const auto& [id, row] : projects) {
    if (row.node_id && *row.node_id != node_text) continue;
    if (folder_key(row.working_dir) != key) continue;
    // A row whose id cannot be parsed is passed over and the search goes on, as a later row may
    // use the same folder.
    if (auto id = Uuid::parse(row.id)) return *id;
  }
  return std::nullopt;
}

std::vector<ProjectImportCandidate> build_import_candidates(std::vector<ImportCandidateEntry> entries,
                                                            const std::map<std::string, db::ProjectRow>& projects,
                                                            const Uuid& node, const std::vector<fs::path>& excluded) {
  std::vector<ProjectImportCandidate> out;
  for (auto& entry : entries) {
    if (std::any_of(excluded.begin(), excluded.end(),
                    [&](const fs::path& folder) { return inside_folder(entry.path, folder.string()); }))
      continue;
    ProjectImportCandidate c;
    c.name = last_path_component(entry.path);
    c.sources = std::move(entry.sources);
    c.exists = names_folder(entry.path);
    c.project_id = find_project_by_folder(projects, node, folder_key(entry.path));
    c.last_used = entry.last_used;
    // Moved last, because the name, the folder test and the project search above still read the
    // entry's path.
    c.path = std::move(entry.path);
    out.push_back(std::move(c));
  }
  std::stable_sort(out.begin(), out.end(), [](const ProjectImportCandidate& a, const ProjectImportCandidate& b) {
    // Once this test has passed, both have a time or neither has, which keeps the order
    // consistent. Entries "/b" at time 10, "/c" without a time and "/a" at 20 come out as "/a",
    // "/b", "/c".
    if (a.last_used.has_value() != b.last_used.has_value()) return a.last_used.has_value();
    if (a.last_used && *a.last_used != *b.last_used) return *a.last_used > *b.last_used;
    return a.path < b.path;
  });
  return out;
}

std::optional<ProjectImportSkipReason> check_import_path(const std::string& path,
                                                         const std::map<std::string, db::ProjectRow>& projects,
                                                         const Uuid& node, const std::set<std::string>& imported) {
  // The text is tested before a key is made from it, and the disk is asked last, so a folder that
  // has a project but is gone is reported as AlreadyProject, not Missing.
  if (!is_absolute_folder_text(path)) return ProjectImportSkipReason::InvalidPath;
  const auto key = folder_key(path);
  if (imported.contains(key)) return ProjectImportSkipReason::AlreadyProject;
  if (find_project_by_folder(projects, node, key)) return ProjectImportSkipReason::AlreadyProject;
  if (!names_folder(path)) return ProjectImportSkipReason::Missing;
  return std::nullopt;
}

boost::asio::awaitable<ServerMessage> handle_list_import_candidates(const ProjectServices& services,
                                                                    cm::ListProjectImportCandidates request) {
  auto error = [&](std::string message) {
    return ServerMessage::make(sm::ProjectImportError{request.node_id, std::move(message)});
  };
  Result<AgentSetupTarget> account = services.agent_account ? services.agent_account() : own_account();
  if (!account) co_return error(account.error().message());
  std::vector<fs::path> excluded;
  if (services.agent_folders)
    for (auto& folder : services.agent_folders()) {
      if (folder) excluded.push_back(std::move(*folder));
      else
        import_log().warn("project import: agent folder unknown, not filtered",
                          {log::kv("error", folder.error().to_string())});
    }
  std::vector<ImportCandidateEntry> entries;
  if (services.blocking) {
    // The scan reads many files, so it goes to the blocking pool when there is one. It refers to
    // the account in this coroutine's frame, which waits for it.
    entries = co_await run_blocking(*services.blocking, [&] { return scan_import_candidates(*account); });
  } else {
    entries = scan_import_candidates(*account);
  }
  // The projects are copied after the scan, so one created while it ran is still marked.
  auto candidates = build_import_candidates(std::move(entries), copy_projects(services), request.node_id, excluded);
  co_return ServerMessage::make(sm::ProjectImportCandidates{request.node_id, std::move(candidates)});
}

boost::asio::awaitable<ServerMessage> handle_import_projects(const ProjectServices& services,
                                                            cm::ImportProjects request) {
  auto error = [&](std::string message) {
    return ServerMessage::make(sm::ProjectImportError{request.node_id, std::move(message)});
  };
  // A node without an id of its own accepts the request for whatever node it names.
  if (services.node_id && *services.node_id != request.node_id)
    co_return error(fmt::format("import for node {} reached node {}", request.node_id.to_string(),
                                services.node_id->to_string()));
  // Copied once, so projects made in the loop below are not in it; the `imported` keys cover
  // those. With "/srv/a" and "/srv/a/" in one request, the first is created and the second skipped
  // as AlreadyProject.
  const auto records = copy_projects(services);
  std::vector<Project> created;
  std::vector<ProjectImportSkip> skipped;
  std::set<std::string> imported;
  for (const auto& text : request.paths) {
    std::string path(trim_trailing_separators(text));
    if (auto reason = check_import_path(path, records, request.node_id, imported)) {
      skipped.push_back({std::move(path), *reason});
      continue;
    }
    imported.insert(folder_key(path));
    cm::CreateProject create;
    create.name = last_path_component(path);
    create.working_dir = path;
    create.node_id = request.node_id.to_string();
    auto made = co_await create_project(services, std::move(create));
    // Ends the whole request, and the projects made so far stay. If the third of four good folders
    // fails, the text says 2 were imported, and the fourth is not tried.
    if (!made)
      co_return error(fmt::format("imported {} of the folders, then {} failed: {}", created.size(), path,
                                  made.error().message()));
    created.push_back(std::move(*made));
  }
  import_log().info("project import: done", {log::kv("node_id", request.node_id.to_string()),
                                             log::kv("created", created.size()), log::kv("skipped", skipped.size())});
  co_return ServerMessage::make(sm::ProjectsImported{request.node_id, std::move(created), std::move(skipped)});
}

}  // namespace wendro::daemon::project
