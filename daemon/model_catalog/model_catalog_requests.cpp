#include "daemon/model_catalog/model_catalog_requests.hpp"

#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/teams.hpp"

namespace wendro::daemon::model_catalog {

void add_model_catalog_handlers(server::HandlerTable& table, std::shared_ptr<ModelCatalog> catalog) {
  table.on<client_message::ListAgentModels>([catalog](server::RequestContext, const client_message::ListAgentModels& request) {
    auto listed = catalog->list(request.provider, request.refresh);
    return ServerMessage::make(server_message::AgentModelList{.provider = request.provider,
                                                              .node_id = std::nullopt,
                                                              .models = std::move(listed.models),
                                                              .defaults = {},
                                                              .fetched_at = listed.fetched_at,
                                                              .error = std::nullopt});
  });
}

}  // namespace wendro::daemon::model_catalog
