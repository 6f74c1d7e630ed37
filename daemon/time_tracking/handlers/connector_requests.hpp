#pragma once
// The requests that act on one connector (run it now, search its tasks, read its sync log):
// served on the node its settings name, forwarded there from any other node of the cluster.

#include <chrono>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/time_tracking/service.hpp"
#include "protocol/client_message/client_message.hpp"

namespace wendro::daemon::time_tracking {

inline constexpr std::chrono::seconds kConnectorForwardTimeout{310};
inline constexpr std::chrono::seconds kSearchTimeout{60};
inline constexpr std::size_t kSearchLimit = 20;

boost::asio::awaitable<std::vector<ServerMessage>> route_connector_request(const TimeServices& services, ClientMessage request);
// The local step, for a request that belongs here.
boost::asio::awaitable<std::vector<ServerMessage>> serve_connector_request(const TimeServices& services, const ClientMessage& request);

}  // namespace wendro::daemon::time_tracking
