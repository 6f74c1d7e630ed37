// The request handlers of the agent documents, the model catalog and the projects with their
// file watches, in build_request_handlers' order.

#include "daemon/startup/requests/handlers.hpp"

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "daemon/agent_config_files/doc_requests.hpp"
#include "daemon/model_catalog/model_catalog_requests.hpp"
#include "daemon/project/file_watch.hpp"

namespace wendro::daemon {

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
  project::add_project_watch_handlers(table, projects,
                                      deps.project_watches ? deps.project_watches : std::make_shared<project::ProjectFileWatches>());
}

}  // namespace wendro::daemon
