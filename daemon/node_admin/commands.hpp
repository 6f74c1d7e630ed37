#pragma once
// The node's command registry and session defaults, and starting a registry entry as a
// session. A node that runs alone applies every request to itself whatever its `node_id` says
// (the UUID form of `run_node_command` is still checked); in a cluster the change goes through
// the cluster node, to this node or to the node `node_id` names.

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/node_admin/services.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::node_admin {

// Replaces the registry (an empty list: the detected shells) in the session manager and in
// config.toml. A failed save is logged; the answer is still "Node commands updated.". In a
// cluster, for another node the list goes there exactly as received and nothing changes here;
// a failed hand-off answers `ok` false "failed to update node commands: {error}".
boost::asio::awaitable<std::vector<ServerMessage>> update_node_commands(const NodeAdminServices& services,
                                                                      client_message::UpdateNodeCommands request);

// Alone: sets (text), clears (empty text) or keeps (absent) each of the four defaults, then
// gives the session manager the resulting default shell. In a cluster, for any node this one
// included, the cluster node takes the fields as received (the bridge saves this node's).
// "Node defaults updated.", or `ok` false "failed to update node defaults: {error}".
boost::asio::awaitable<std::vector<ServerMessage>> update_node_defaults(const NodeAdminServices& services,
                                                                      client_message::UpdateNodeDefaults request);

// The first registry entry named exactly `command_name` started as a plain session in the
// daemon's current folder (else "/tmp"). `node_command_started` or `node_command_error`.
boost::asio::awaitable<ServerMessage> run_local_node_command(const NodeAdminServices& services,
                                                            const client_message::RunNodeCommand& request);
// The UUID check of `node_id`, then the local run. One reply.
boost::asio::awaitable<std::vector<ServerMessage>> run_node_command(const NodeAdminServices& services,
                                                                   client_message::RunNodeCommand request);

// The folder node commands start in: the current folder when it can be read, else "/tmp".
std::string node_command_dir();

}  // namespace wendro::daemon::node_admin
