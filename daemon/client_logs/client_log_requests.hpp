#pragma once
// Requests about the client applications connected to this node: the list of them, and an
// app's log, front-end diagnostics or performance recorder, asked of that app over its own
// connection. The app's answer arrives as a request of its own and is handed to the request
// waiting for it; it gets no reply.

#include <memory>
#include <optional>

#include "daemon/server/connected_clients.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::server {

inline constexpr std::uint32_t kMaxClientLogLines = 20000;

// `own_node`: this node's cluster id, when it has one; a request naming it is answered here,
// one naming any other node is forwarded (or refused outside a cluster).
// `cluster` carries a request naming another node there; null: such a request is refused.
void add_client_log_handlers(HandlerTable& table, std::shared_ptr<ConnectedClients> clients,
                             std::optional<Uuid> own_node = std::nullopt, std::shared_ptr<PeerForwarder> cluster = nullptr);

}  // namespace wendro::daemon::server
