#include "daemon/node_admin/forward.hpp"

#include "daemon/node_admin/controllers.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/auth.hpp"

namespace wendro::daemon::node_admin {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::seconds kNodeForwardTimeout{30};

ServerMessage error_reply(std::string message) { return ServerMessage::make(server_message::Error{std::move(message)}); }

}  // namespace

std::optional<Uuid> own_node_id(const NodeAdminServices& services) {
  if (services.cluster)
    if (auto running = services.cluster->local_node()) return running;
  if (!services.config) return std::nullopt;
  const auto now = services.config->snapshot();
  if (!now->cluster || !now->cluster->node_id) return std::nullopt;
  return now->cluster->node_id;
}

std::optional<Uuid> other_cluster_node(const NodeAdminServices& services, const std::optional<std::string>& node_id) {
  if (!node_id || !services.cluster) return std::nullopt;
  const auto target = Uuid::parse(*node_id);
  if (!target) return std::nullopt;
  const auto own = own_node_id(services);
  if (own && *own == *target) return std::nullopt;
  return *target;
}

asio::awaitable<ServerMessage> serve_node_controllers(const NodeAdminServices& services, ClientMessage request,
                                                      std::optional<Uuid> requester) {
  std::optional<Uuid> target;
  if (const auto* get = request.get<client_message::GetNodeControllers>()) target = get->node_id;
  if (const auto* set = request.get<client_message::SetNodeControllers>()) target = set->node_id;
  const auto own = own_node_id(services);
  if (!target || (own && *target == *own)) co_return handle_node_controllers(services, request, requester);
  if (!services.cluster) co_return error_reply(std::string(kRemoteNodeStandalone));
  server::RefusalReply refusal = [](std::string text) { return error_reply(std::move(text)); };
  const Uuid node = *target;
  ServerMessage reply = co_await server::forward_request_to_node_with_timeout(
      services.cluster.get(), node, request, kNodeForwardTimeout, kRemoteNodeStandalone, std::move(refusal));
  co_return reply;
}

asio::awaitable<std::vector<ServerMessage>> forward_node_diagnostics(const NodeAdminServices& services,
                                                                     ClientMessage request, Uuid node,
                                                                     std::string_view kind_name) {
  std::vector<ServerMessage> out;
  if (!services.cluster) {
    out.push_back(error_reply(std::string(kRemoteNodeStandalone)));
    co_return out;
  }
  // The named node serves it as its own: the copy names no node.
  if (auto* log = request.payload.get<client_message::GetDaemonLog>()) log->node_id.reset();
  if (auto* users = request.payload.get<client_message::ListOsUsers>()) users->node_id.reset();
  std::string text = to_json(request);
  auto answer = co_await services.cluster->forward_to_peer(node, std::move(text), kNodeForwardTimeout);
  if (!answer) {
    out.push_back(error_reply("failed to reach peer node: " + answer.error().chain().front()));
    co_return out;
  }
  co_return server::peer_reply_or_invalid(read_server_message_list(*answer), kind_name);
}

}  // namespace wendro::daemon::node_admin
