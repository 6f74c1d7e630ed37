#pragma once
// GET /notifications over what the client connections serve: the node's (and in a cluster the
// linked peers') notifications, gathered by the same `get_notifications` handler.

#include <memory>

#include "daemon/server/dispatch/dispatch.hpp"
#include "daemon/server/http/routes/router.hpp"

namespace wendro::daemon {

server::Handler notifications_http_route(std::shared_ptr<const server::DispatchServices> dispatch);

}  // namespace wendro::daemon
