// The request handlers of the agent documents, the model catalog and the projects with their
// file watches, in build_request_handlers' order.

#include "daemon/startup/requests/handlers.hpp"

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "daemon/agent_config_files/doc_requests.hpp"
#include "daemon/git/project_repos.hpp"
#include "daemon/model_catalog/model_catalog_requests.hpp"
#include "daemon/project/file_watch.hpp"
#include "protocol/client_message/forges.hpp"

namespace wendro::daemon {

namespace {

// The folders of the projects this node holds: a project of another node lies on that node's
// disk, and a same-named folder here is not it.
std::vector<git::ProjectCheckout> own_project_folders(const project::ProjectServices& s) {
  std::vector<git::ProjectCheckout> folders;
  if (!s.projects) return folders;
  const std::optional<std::string> node = s.node_id ? std::optional(s.node_id->to_string()) : std::nullopt;
  std::shared_lock guard(*s.lock);
  for (const auto& [id, row] : *s.projects) {
    if (row.node_id && row.node_id != node) continue;
    auto project_id = Uuid::parse(row.id);
    if (!project_id || row.working_dir.empty()) continue;
    folders.push_back({*project_id, row.working_dir});
  }
  return folders;
}

}  // namespace

void add_document_and_project_handlers(server::HandlerTable& table, const RequestHandlerDeps& deps) {
  agent_config_files::add_agent_doc_node_handlers(
      table, deps.agent_config ? deps.agent_config : std::make_shared<const agent_config_files::AgentConfigServices>());
  model_catalog::add_model_catalog_handlers(
      table, deps.models ? deps.models : std::make_shared<model_catalog::ModelCatalog>(config::ModelsSection{}),
      deps.node_id, deps.blocking, deps.cluster);
  auto projects = deps.projects ? deps.projects : [] {
    auto own = std::make_shared<project::ProjectServices>();
    own->projects = std::make_shared<std::map<std::string, db::ProjectRow>>();
    own->lock = std::make_shared<std::shared_mutex>();
    return std::shared_ptr<const project::ProjectServices>(std::move(own));
  }();
  project::add_project_handlers(table, projects);
  // Served here; a request naming another node of a cluster is carried there before this runs.
  table.on<client_message::GetProjectRepos>(
      [projects](server::RequestContext, client_message::GetProjectRepos&) -> boost::asio::awaitable<ServerMessage> {
        auto folders = own_project_folders(*projects);
        // Standalone, the answer names the nil node whatever node was asked for.
        const Uuid node = projects->node_id.value_or(Uuid{});
        co_return co_await git::serve_project_repos(std::move(folders), node, projects->blocking);
      });
  project::add_project_watch_handlers(table, projects,
                                      deps.project_watches ? deps.project_watches : std::make_shared<project::ProjectFileWatches>());
}

}  // namespace wendro::daemon
