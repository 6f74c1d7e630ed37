#pragma once
// `get_node_metrics_history`: a node's series of host samples, this node's own or, in a
// cluster, asked of the node named. An unreachable node gives an empty series, not an error,
// so that a chart shows it empty.

#include <chrono>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/node_admin/services.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::node_admin {

inline constexpr std::chrono::seconds kMetricsForwardTimeout{30};

boost::asio::awaitable<std::vector<ServerMessage>> serve_node_metrics_history(const NodeAdminServices& services,
                                                                               Uuid node_id);

}  // namespace wendro::daemon::node_admin
