#pragma once
// The `list_agent_models` request: the catalogue's models (one provider, or all six) as
// `agent_model_list`, with the agent programs' own defaults from the daemon account's home.

#include <memory>

#include "daemon/model_catalog/model_catalog.hpp"
#include "daemon/server/request_handlers.hpp"

namespace wendro::daemon::model_catalog {

void add_model_catalog_handlers(server::HandlerTable& table, std::shared_ptr<ModelCatalog> catalog);

}  // namespace wendro::daemon::model_catalog
