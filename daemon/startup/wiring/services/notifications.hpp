#pragma once
// GET /notifications over what the client connections serve: the node's (and in a cluster the
// linked peers') notifications, gathered by the same `get_notifications` handler.

#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/dispatch/dispatch.hpp"
#include "daemon/server/http/routes/router.hpp"
#include "protocol/server_message/reports.hpp"

namespace wendro::daemon {

// The records after `since_ms` sorted oldest first, with the cluster's count of active clients
// and this node's time: the answer of the node's `get_notifications` handler, which in a
// cluster merges every linked peer's. Never fails: without a handler, an empty answer.
boost::asio::awaitable<server_message::Notifications> collect_notifications(
    std::shared_ptr<const server::DispatchServices> dispatch, std::int64_t since_ms);

server::Handler notifications_http_route(std::shared_ptr<const server::DispatchServices> dispatch);

}  // namespace wendro::daemon
