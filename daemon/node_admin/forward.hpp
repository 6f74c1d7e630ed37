#pragma once
// Node requests that name another node of the cluster: carried to that node and answered by
// its reply. A request that names no node, or this one, is served here; a node that runs alone
// refuses one that names another node.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/node_admin/services.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::node_admin {

inline constexpr std::string_view kRemoteNodeStandalone = "target node is remote but this daemon is standalone";

// This node's id: the running cluster node's, else the one its `[cluster]` section names.
std::optional<Uuid> own_node_id(const NodeAdminServices& services);

// The node a request's `node_id` text names when that is another node of a running cluster;
// none when it names no node, this node, is not a node id, or there is no cluster.
std::optional<Uuid> other_cluster_node(const NodeAdminServices& services, const std::optional<std::string>& node_id);

// `get_node_controllers` and `set_node_controllers`, here or on the node they name (the
// request unchanged, 30 s; its last reply, or `error` with the forwarding's failure).
boost::asio::awaitable<ServerMessage> serve_node_controllers(const NodeAdminServices& services, ClientMessage request,
                                                             std::optional<Uuid> requester = std::nullopt);

// `get_daemon_log` and `list_os_users` for another node: the request without its `node_id`,
// every reply of that node relayed, or `error` "failed to reach peer node: …" / "invalid
// response from peer node" (logged naming `kind_name`, as in "GetDaemonLog").
boost::asio::awaitable<std::vector<ServerMessage>> forward_node_diagnostics(const NodeAdminServices& services,
                                                                            ClientMessage request, Uuid node,
                                                                            std::string_view kind_name);

}  // namespace wendro::daemon::node_admin
