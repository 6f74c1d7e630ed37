#pragma once
// The `list_agent_models` request: the catalogue's models (one provider, or all six) as
// `agent_model_list`. The agent programs' own defaults are not read on this node.

#include <memory>

#include "daemon/model_catalog/model_catalog.hpp"
#include "daemon/server/request_handlers.hpp"

namespace wendro::daemon::model_catalog {

void add_model_catalog_handlers(server::HandlerTable& table, std::shared_ptr<ModelCatalog> catalog);

}  // namespace wendro::daemon::model_catalog
