#include "daemon/model_catalog/model_catalog_requests.hpp"

#include "daemon/model_catalog/provider_defaults.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/teams.hpp"

namespace wendro::daemon::model_catalog {

void add_model_catalog_handlers(server::HandlerTable& table, std::shared_ptr<ModelCatalog> catalog) {
  table.on<client_message::ListAgentModels>([catalog](server::RequestContext, const client_message::ListAgentModels& request) {
    auto listed = catalog->list(request.provider, request.refresh);
    std::optional<std::string> filter;
    if (request.provider) filter = normalize_provider(*request.provider);
    auto defaults = read_provider_defaults(std::nullopt, filter);
    return ServerMessage::make(server_message::AgentModelList{.provider = request.provider,
                                                              .node_id = std::nullopt,
                                                              .models = std::move(listed.models),
                                                              .defaults = std::move(defaults),
                                                              .fetched_at = listed.fetched_at,
                                                              .error = std::nullopt});
  });
}

}  // namespace wendro::daemon::model_catalog
