#pragma once
// What the knowledge requests and the maintenance loop reach of the server state.

#include <memory>
#include <optional>

#include "daemon/knowledge/requests/services.hpp"
#include "daemon/startup/server_state.hpp"

namespace wendro::daemon {

std::shared_ptr<const knowledge::KnowledgeServices> knowledge_services(const std::shared_ptr<ServerState>& state,
                                                                       std::optional<Uuid> node_id);

}  // namespace wendro::daemon
