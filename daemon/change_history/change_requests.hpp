#pragma once
// The three change-history requests: routed by their `node_id` to the node that holds the
// history, served here for this node. A node that runs alone refuses an explicit node.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/change_history/change_services.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/node/change_history.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::change_history {

// Where a request with an optional explicit node runs: none for this node, another node's id,
// or the refusal. Alone, any explicit node is refused; in a cluster it must be a UUID.
Result<std::optional<Uuid>> resolve_request_node(const std::optional<Uuid>& cluster_node_id,
                                                 const std::optional<std::string>& node_id, std::string_view label);

// The request carried to another node, answered by that node's last reply; every failure is
// an `error` reply.
boost::asio::awaitable<ServerMessage> forward_change_request(const ChangeHistoryServices& services,
                                                             const ClientMessage& request, const Uuid& node);

// This node's list merged with every linked peer's, newest first and capped; peers that are
// known but not linked, or did not answer with a list, are named in `unreachable_nodes`.
boost::asio::awaitable<ServerMessage> list_change_history_cluster(const ChangeHistoryServices& services,
                                                                  const std::optional<ChangeKind>& kind,
                                                                  std::uint32_t limit);

// Exactly one reply. Blocking work runs on `services.blocking`.
boost::asio::awaitable<ServerMessage> handle_change_history_request(std::shared_ptr<const ChangeHistoryServices> services,
                                                                    ClientMessage request);

void add_change_history_handlers(server::HandlerTable& table, std::shared_ptr<const ChangeHistoryServices> services);

}  // namespace wendro::daemon::change_history
