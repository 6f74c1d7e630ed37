#pragma once
// `get_daemon_log`: the last lines of this daemon's own log file, read on the blocking pool.

#include <cstddef>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/node_admin/services.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::node_admin {

inline constexpr std::uint32_t kDefaultDaemonLogLines = 500;

boost::asio::awaitable<Result<std::vector<std::string>>> read_daemon_log(const NodeAdminServices& services,
                                                                         std::size_t lines);

// This node's `daemon_log` {its cluster id, or "standalone"; the lines}, or `error` "failed to
// read daemon log: …", whatever node the request names (the caller forwards those of another
// cluster node).
boost::asio::awaitable<std::vector<ServerMessage>> get_daemon_log(const NodeAdminServices& services,
                                                                  const client_message::GetDaemonLog& request);

}  // namespace wendro::daemon::node_admin
