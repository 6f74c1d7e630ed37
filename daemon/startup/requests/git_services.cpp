// The services of the git requests (daemon/startup/requests/services.hpp).

#include "daemon/startup/requests/services.hpp"

#include <optional>
#include <string>
#include <utility>

#include "daemon/git/services.hpp"
#include "daemon/project/handlers.hpp"
#include "daemon/session/identity/project_run_as.hpp"
#include "daemon/startup/server_state.hpp"

namespace wendro::daemon {

namespace asio = boost::asio;

// What the git requests reach: the project table through the project handlers' lookup.
std::shared_ptr<const git::GitServices> git_services(const std::shared_ptr<ServerState>& state,
                                                     std::shared_ptr<const project::ProjectServices> projects) {
  auto s = std::make_shared<git::GitServices>();
  s->blocking = state->blocking;
  s->db = state->db;
  // The key stays unset on a node without a cluster id, and the folder lookup below takes that as
  // the sign not to apply the default session user. projects is dereferenced here, so it must not
  // be null.
  if (projects->node_id) s->node_key = projects->node_id->to_string();
  s->node_id = projects->node_id;
  s->default_session_user = default_session_user_reader(*state);
  // The key and the fallback are copied out of the record, so both must be set before this line.
  // Capturing s itself would make the record own itself and never be freed.
  s->find_project_folder = [projects, node_key = s->node_key,
                     fallback = s->default_session_user](const Uuid& id) -> std::optional<git::ProjectFolder> {
    auto row = project::find_project(*projects, id);
    if (!row) return std::nullopt;
    git::ProjectFolder folder{row->working_dir, session::project_run_as_user(*row, node_key), std::nullopt};
    // A clustered node runs a project that names no account as its default session user.
    if (node_key && !folder.run_as) folder.run_as = fallback();
    // The project's node is stored as text. If it does not parse, node_id stays empty, just as for
    // a project that names no node.
    if (row->node_id)
      if (auto node = Uuid::parse(*row->node_id)) folder.node_id = *node;
    return folder;
  };
  s->normalize_repo_link = [](const ProjectRepoLink& link) { return project::parse_repository_slug(link); };
  // The coroutine reads projects from the closure, so the record must live until the creation has
  // finished; p is taken by value and lives in the coroutine itself.
  s->create_project = [projects](git::NewProject p) -> asio::awaitable<Result<Project>> {
    client_message::CreateProject request;
    request.name = std::move(p.name);
    request.working_dir = std::move(p.working_dir);
    request.run_as_users = std::move(p.run_as_users);
    request.repo_link = std::move(p.repo_link);
    co_return co_await project::create_project(*projects, std::move(request));
  };
  s->folder_in_use = [projects](const std::string& folder) { return project::folder_in_use(*projects, folder); };
  return s;
}

}  // namespace wendro::daemon
