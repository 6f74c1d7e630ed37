#pragma once
// Where a factory request is served: here, or on the node that owns what it is about (the
// node it names, the runner node of its project, the folder's node). The router only reads.

#include <optional>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/client_message/client_message.hpp"

namespace wendro::factory {

// None: serve it here; else the other node that serves it.
Result<std::optional<Uuid>> route_factory_request(const FactoryEngine& engine, const ClientMessage& request);

}  // namespace wendro::factory
