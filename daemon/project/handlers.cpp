/*
 * Creates, looks up and lists project records held in a shared in-memory map, with the database as
 * a second copy, and registers the project request handlers. A create checks the request, then
 * searches and inserts under the write lock, and only after releasing it saves the row and passes
 * the project to the replication hook. Readers take the same lock shared and copy what they need.
 * Where the map pointer is set, the lock must be set too.
 */
#include "daemon/project/handlers.hpp"

#include <cstring>
#include <mutex>

#include "daemon/core/logging.hpp"
#include "daemon/project/checks.hpp"
#include "daemon/project/edits.hpp"
#include "daemon/project/import.hpp"
#include "protocol/server_message/files/projects.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::project {

namespace cm = client_message;
namespace sm = server_message;
using server::RequestContext;

namespace {

const Log& project_log() {
  static const Log log("wendro_daemon::server::project_handlers");
  return log;
}

// The last character is kept, so "/" stays "/", while "/srv/app//" becomes "/srv/app".
std::string trim_separators(std::string_view s) {
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

Result<void> store_project(const ProjectServices& s, const db::ProjectRow& row) {
  // No store counts as success, so create_project logs no failed save for it.
  if (!s.db) return {};
  return db::save_project(*s.db, row);
}

std::optional<db::ProjectRow> find_project(const ProjectServices& s, const Uuid& id) {
  if (!s.projects) return std::nullopt;
  std::shared_lock guard(*s.lock);
  auto it = s.projects->find(id.to_string());
  if (it == s.projects->end()) return std::nullopt;
  return it->second;
}

// Compares folder texts without asking the disk, so two paths that reach one folder through a link
// count as different. A row without a node matches on any node; a row with one matches only if
// this node has the same id.
bool folder_in_use(const ProjectServices& s, const std::string& folder) {
  if (!s.projects) return false;
  const std::string key = trim_separators(folder);
  const std::optional<std::string> node = s.node_id ? std::optional(s.node_id->to_string()) : std::nullopt;
  std::shared_lock guard(*s.lock);
  for (const auto& [id, row] : *s.projects)
    if ((!row.node_id || row.node_id == node) && trim_separators(row.working_dir) == key) return true;
  return false;
}

boost::asio::awaitable<Result<Project>> create_project(const ProjectServices& s, cm::CreateProject request, ProjectCreator creator) {
  project_log().info("create_project: received request",
                     {log::kv("name", request.name), log::kv("dir", request.working_dir)});
  std::optional<ProjectRepoLink> link;
  if (request.repo_link) {
    // Done before the map is touched, so a link that cannot be parsed leaves no project behind.
    auto normalized = parse_repository_slug(*request.repo_link);
    if (!normalized) co_return std::unexpected(std::move(normalized.error()));
    link = *normalized;
  }
  // Only a client's request is tested; the factory registers its checkout with the accounts it
  // names.
  if (creator == ProjectCreator::client)
    if (auto refused = refuse_factory_run_as_users(request.run_as_users, nullptr)) co_return fail(std::move(*refused));
  const std::optional<Uuid> node = node_id_or_default(request.node_id, s.node_id);
  // Rows hold the node id as text, so the duplicate search compares this form; without a node it
  // matches only rows without one.
  const std::optional<std::string> node_text = node ? std::optional(node->to_string()) : std::nullopt;

  Project project;
  project.id = Uuid::v4();
  project.name = request.name;
  project.description = request.description;
  project.working_dir = request.working_dir;
  project.created_at = Timestamp::now();
  project.updated_at = Timestamp::now();
  project.node_id = node;
  project.run_as_users = request.run_as_users;
  // A shell of white space only, such as "  ", is left unset; any other text is kept as it came,
  // untrimmed.
  if (request.default_shell && !text::trim_space(*request.default_shell).empty()) project.default_shell = request.default_shell;
  project.repo_link = link;
  db::ProjectRow row = to_row(project);
  {
    // The duplicate search and the insertion under one write lock: two identical creates at
    // once make one project.
    std::unique_lock guard(*s.lock);
    for (const auto& [id, existing] : *s.projects)
      if (existing.name == request.name && existing.working_dir == request.working_dir && existing.node_id == node_text) {
        project_log().info("create_project: returning existing project (dedup)", {log::kv("project_id", id)});
        // Leaves before the save and the replication, since the existing project has been through
        // both steps; the id made above is dropped.
        co_return to_project(existing);
      }
    s.projects->insert_or_assign(row.id, row);
  }
  // Not a conditional expression: GCC 12 mishandles a co_await inside one.
  Result<void> saved;
  // Runs after the write lock's block has closed: a lock held across a co_await would block other
  // requests and might be released on another thread. The lambda refers to the row in this
  // coroutine's frame, which stays alive while it waits.
  if (s.blocking) saved = co_await run_blocking(*s.blocking, [&] { return store_project(s, row); });
  else saved = store_project(s, row);
  // A failed save is only logged: the project stays in the map and is still returned to the
  // caller.
  if (!saved)
    project_log().warn("failed to persist project",
                       {log::kv("project_id", row.id), log::kv("error", saved.error().to_string())});
  project_log().info("create_project: project created successfully", {log::kv("project_id", row.id)});
  if (s.replicate) s.replicate(project);
  co_return project;
}

// Every handler captures the shared pointer, so the services live at least as long as the table
// holds the handlers, which matters because the functions they call take them by reference.
void add_project_handlers(server::HandlerTable& table, std::shared_ptr<const ProjectServices> services) {
  table.on<ClientMessageKind::ListProjects>([services](RequestContext) {
    std::vector<Project> projects;
    // Without a map the reply is an empty list, not an error.
    if (services->projects) {
      std::shared_lock guard(*services->lock);
      for (const auto& [id, row] : *services->projects) projects.push_back(to_project(row));
    }
    project_log().info("list_projects: returning project list", {log::kv("count", projects.size())});
    return ServerMessage::make(sm::ProjectList{std::move(projects)});
  });
  table.on<cm::CreateProject>([services](RequestContext, cm::CreateProject& request) -> boost::asio::awaitable<ServerMessage> {
    auto created = co_await create_project(*services, std::move(request));
    if (!created) co_return error_reply(created.error().message());
    co_return ServerMessage::make(sm::ProjectCreated{std::move(*created)});
  });
  table.on<cm::UpdateProject>([services](RequestContext, cm::UpdateProject& request) {
    return update_project(*services, std::move(request));
  });
  table.on<cm::DeleteProject>([services](RequestContext, cm::DeleteProject& request) {
    return delete_project(*services, std::move(request));
  });
  table.on<cm::ListProjectImportCandidates>([services](RequestContext, cm::ListProjectImportCandidates& request) {
    return handle_list_import_candidates(*services, std::move(request));
  });
  table.on<cm::ImportProjects>([services](RequestContext, cm::ImportProjects& request) {
    return handle_import_projects(*services, std::move(request));
  });
}

}  // namespace wendro::daemon::project
