#pragma once
// The plugin requests of clients. The plugin records (list, save, remove) live in this node's
// database and replicate; every node's reconcile loop then installs what they approve. The
// requests about one node's plugins (inspect a source, status, log, views, commands) are served
// on the node they name, forwarded there when that is another node of the cluster.

#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "daemon/plugins/registry.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::server {
class PeerForwarder;
}

namespace wendro::daemon::plugins {

inline constexpr std::chrono::seconds kPluginForwardTimeout{310};
inline constexpr std::size_t kCommandOutputChars = 16384;

struct PluginServices {
  std::shared_ptr<PluginRegistry> registry;  // null: every request is refused
  std::shared_ptr<server::PeerForwarder> cluster;  // null: a standalone daemon
};

// Served here, whatever node the request names: exactly one reply.
boost::asio::awaitable<ServerMessage> handle_node_plugin_request(PluginRegistry& registry, const ClientMessage& request);

// Every plugin kind: the record kinds on the database, the node kinds here or on their node.
boost::asio::awaitable<ServerMessage> handle_plugin_request(const PluginServices& services, ClientMessage request);

// A request a peer forwarded: the node kinds are served here; the record kinds (list, save,
// remove) and any other answer "plugin list requests are not forwarded".
boost::asio::awaitable<ServerMessage> handle_forwarded_plugin_request(const PluginServices& services, ClientMessage request);

// `plugin_error` naming the request's plugin: "failed to {action}: {error}", or a message as is.
ServerMessage plugin_failure_reply(const ClientMessage& request, std::string_view action, std::string_view error);
ServerMessage plugin_message_reply(const ClientMessage& request, std::string message);

// The output sent for a command: its first 16,384 characters and "\n[output truncated]".
std::string cap_command_output(std::string text);

void add_plugin_handlers(server::HandlerTable& table, std::shared_ptr<const PluginServices> services);

}  // namespace wendro::daemon::plugins
