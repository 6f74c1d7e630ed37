#pragma once
// The time tracking requests of clients and agents: projects, entries and timers on this
// node's database, each change replicated and announced; the connector requests on the node
// that runs the connector; the Toggl import.

#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/dispatch/request_handlers.hpp"
#include "daemon/time_tracking/service.hpp"

namespace wendro::daemon::time_tracking {

// The replies to one time request, in order.
boost::asio::awaitable<std::vector<ServerMessage>> handle_time_request(const TimeServices& services, ClientMessage request);

void add_time_handlers(server::HandlerTable& table, std::shared_ptr<const TimeServices> services);

}  // namespace wendro::daemon::time_tracking
