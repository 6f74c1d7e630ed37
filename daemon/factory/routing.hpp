#pragma once
// Where a factory request is served: here, or on the node that owns what it is about (the
// node it names, the runner node of its project, the folder's node). The router only reads.

#include <optional>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/client_message/client_message.hpp"

namespace wendro::factory {

// None: serve it here; else the other node that serves it. A lookup that fails (a missing
// card, board, project or account) is the request's answer.
Result<std::optional<Uuid>> factory_request_node(const FactoryEngine& engine, const ClientMessage& request);
// The request router's name for the same answer.
inline Result<std::optional<Uuid>> route_factory_request(const FactoryEngine& engine, const ClientMessage& request) {
  return factory_request_node(engine, request);
}

// The node that hosts a factory account (refused: an unknown or browsing account).
Result<Uuid> account_host_node(const FactoryEngine& engine, const Uuid& account_id);
// The node that runs a project ("no factory project {id}" for a missing or removed one).
Result<Uuid> project_runner_node_by_id(const FactoryEngine& engine, const Uuid& project_id);

}  // namespace wendro::factory
