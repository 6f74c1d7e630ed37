#include "daemon/node_admin/commands.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "daemon/config/programs/node_commands.hpp"
#include "daemon/node_admin/config_edit.hpp"
#include "daemon/node_admin/forward.hpp"
#include "daemon/node_admin/log.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/server_message.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "protocol/server_message/node/admin.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::node_admin {

namespace {

ServerMessage ack(std::string_view action, std::string_view message) {
  return ServerMessage::make(
      server_message::ClusterActionAck{.action = std::string(action), .ok = true, .message = std::string(message)});
}

// Absent keeps the setting, an empty text clears it, any other text sets it.
void apply_default(std::optional<std::string>& setting, const std::optional<std::string>& given) {
  if (!given) return;
  if (given->empty())
    setting.reset();
  else
    setting = *given;
}

// How long another node's command start may take to answer.
constexpr std::chrono::seconds kNodeCommandForwardTimeout{30};

ServerMessage command_error(const client_message::RunNodeCommand& r, std::string message) {
  return ServerMessage::make(server_message::NodeCommandError{
      .node_id = r.node_id, .command_name = r.command_name, .message = std::move(message)});
}

}  // namespace

namespace {

ServerMessage refusal(std::string_view action, std::string_view what, const Error& error) {
  return ServerMessage::make(server_message::ClusterActionAck{
      .action = std::string(action), .ok = false, .message = fmt::format("failed to update {}: {}", what, error.chain().front())});
}

// The node the request names, when it is another node of the running cluster.
// This node's id in the running cluster; none: the node runs alone.
std::optional<Uuid> cluster_self(const NodeAdminServices& services) {
  return services.cluster_node_id ? services.cluster_node_id() : std::nullopt;
}

}  // namespace

boost::asio::awaitable<std::vector<ServerMessage>> update_node_commands(const NodeAdminServices& services,
                                                                      client_message::UpdateNodeCommands request) {
  const std::optional<Uuid> self = services.set_cluster_node_commands ? cluster_self(services) : std::nullopt;
  if (self) {
    if (request.node_id != *self) {
      // The target decides what an empty list stands for.
      const Uuid node = request.node_id;
      auto sent = co_await services.set_cluster_node_commands(node, std::move(request.commands));
      if (!sent) co_return std::vector{refusal("update_node_commands", "node commands", sent.error())};
      co_return std::vector{ack("update_node_commands", "Node commands updated.")};
    }
  }
  std::vector<config::NodeCommand> commands;
  commands.reserve(request.commands.size());
  for (const auto& c : request.commands) commands.push_back({c.name, c.program, c.args, c.enabled});
  if (commands.empty()) commands = services.detect_shells ? services.detect_shells() : config::detect_shells();

  if (self) {
    // This node's list is announced first; when that fails nothing here changes.
    const Uuid here = *self;
    auto wired = wire_commands(commands);
    auto announced = co_await services.set_cluster_node_commands(here, std::move(wired));
    if (!announced) co_return std::vector{refusal("update_node_commands", "node commands", announced.error())};
  }
  if (services.set_session_commands) services.set_session_commands(commands);
  auto edit = edit_config(services, [&](config::DaemonConfig& c) { c.commands = commands; },
                          history::daemon_change_origin());
  if (!edit.saved)
    node_admin_log().warn("failed to save config after commands update", {log::kv("error", edit.saved.error().message())});
  co_return std::vector{ack("update_node_commands", "Node commands updated.")};
}

boost::asio::awaitable<std::vector<ServerMessage>> update_node_defaults(const NodeAdminServices& services,
                                                                      client_message::UpdateNodeDefaults request) {
  if (services.set_cluster_node_defaults && cluster_self(services)) {
    // This node included: the cluster node applies the fields sent and the bridge saves them.
    const Uuid target = request.node_id;
    auto sent = co_await services.set_cluster_node_defaults(target, request);
    if (!sent) co_return std::vector{refusal("update_node_defaults", "node defaults", sent.error())};
    co_return std::vector{ack("update_node_defaults", "Node defaults updated.")};
  }
  auto edit = edit_config(
      services,
      [&](config::DaemonConfig& c) {
        apply_default(c.default_pty_shell, request.default_pty_shell);
        apply_default(c.default_session_user, request.default_session_user);
        apply_default(c.default_agent_dir, request.default_agent_dir);
        apply_default(c.agent_workspaces_dir, request.agent_workspaces_dir);
      },
      history::daemon_change_origin());
  if (!edit.saved)
    node_admin_log().warn("failed to save config after node defaults update",
                          {log::kv("error", edit.saved.error().message())});
  if (services.set_default_shell) services.set_default_shell(edit.installed->default_pty_shell);
  co_return std::vector{ack("update_node_defaults", "Node defaults updated.")};
}

std::string node_command_dir() {
  std::error_code ec;
  const auto here = std::filesystem::current_path(ec);
  if (ec || here.empty()) return "/tmp";
  return here.string();
}

boost::asio::awaitable<ServerMessage> run_local_node_command(const NodeAdminServices& services,
                                                           const client_message::RunNodeCommand& request) {
  const config::ConfigSnapshot config =
      services.config ? services.config->snapshot() : std::make_shared<const config::DaemonConfig>();
  const config::NodeCommand* entry = nullptr;
  for (const auto& c : config->commands)
    if (c.name == request.command_name) {
      entry = &c;
      break;
    }
  if (!entry) co_return command_error(request, fmt::format("command '{}' not found on this node", request.command_name));
  if (!entry->enabled) co_return command_error(request, "command is disabled");
  if (!services.start_command_session)
    co_return command_error(request, "failed to spawn session: sessions cannot be started on this node");

  auto node_command_dir_arg = node_command_dir();
  auto started = co_await services.start_command_session(entry->name, std::move(node_command_dir_arg));
  if (!started) co_return command_error(request, "failed to spawn session: " + started.error().to_string());
  node_admin_log().info("RunNodeCommand: session created",
                        {log::kv("node_id", request.node_id), log::kv("command_name", request.command_name),
                         log::kv("session_id", started->id.to_string())});
  co_return ServerMessage::make(server_message::NodeCommandStarted{
      .node_id = request.node_id, .command_name = request.command_name, .session = std::move(*started)});
}

boost::asio::awaitable<std::vector<ServerMessage>> run_node_command(const NodeAdminServices& services,
                                                                   client_message::RunNodeCommand request) {
  // The UUID form is checked first, also on a node alone, which then runs every command here.
  if (!Uuid::parse(request.node_id)) co_return std::vector{command_error(request, "invalid node_id: expected a UUID")};
  if (auto other = other_cluster_node(services, request.node_id)) {
    // Another node's command runs there; its answer is relayed as it came.
    const Uuid target = *other;
    std::string text = to_json(ClientMessage::make(request));
    auto answer = co_await services.cluster->forward_to_peer(target, std::move(text), kNodeCommandForwardTimeout);
    if (!answer) co_return std::vector{command_error(request, "failed to reach peer node: " + answer.error().to_string())};
    auto replies = read_server_message_list(*answer);
    if (!replies) {
      node_admin_log().error("failed to parse peer RunNodeCommand response",
                             {log::kv("error", replies.error().to_string()), log::kv("response", *answer)});
      co_return std::vector{command_error(request, "invalid response from peer node")};
    }
    co_return std::move(*replies);
  }
  std::vector<ServerMessage> replies;
  replies.push_back(co_await run_local_node_command(services, request));
  co_return replies;
}

}  // namespace wendro::daemon::node_admin
