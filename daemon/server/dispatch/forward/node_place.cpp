#include "daemon/server/dispatch/forward/node_place.hpp"

#include <fmt/format.h>

#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/client_message/request_properties.hpp"
#include "util/log/log.hpp"

namespace wendro::daemon::server {

namespace asio = boost::asio;

namespace {

const NodeCarry kPlainCarry{};

std::vector<ServerMessage> refused(const NodeCarry& carry, const ClientMessage& asked, std::string failure) {
  if (carry.refusal) return carry.refusal(asked, std::move(failure));
  return {error_reply(std::move(failure))};
}

}  // namespace

NodeCarry single_reply_carry(std::function<ServerMessage(const ClientMessage& asked, std::string failure)> refuse,
                             std::chrono::seconds timeout) {
  NodeCarry carry{.timeout = timeout, .single_reply = true};
  carry.refusal = [refuse = std::move(refuse)](const ClientMessage& asked, std::string failure) {
    return std::vector<ServerMessage>{refuse(asked, std::move(failure))};
  };
  return carry;
}

Result<std::optional<Uuid>> named_other_node(const PeerForwarder* cluster, const ClientMessage& request) {
  const auto named = named_node_id(request);
  if (!cluster || !named.node_id) return std::optional<Uuid>{};
  auto node = Uuid::parse(*named.node_id);
  if (!node) return fail("invalid node_id: expected a UUID");
  if (*node == cluster->local_node()) return std::optional<Uuid>{};
  return std::optional<Uuid>(*node);
}

asio::awaitable<std::vector<ServerMessage>> carry_to_node(PeerForwarder& cluster, const NodeCarry& carry,
                                                          ClientMessage request, Uuid node) {
  const ClientMessage asked = request;
  ClientMessage sent = carry.outgoing ? carry.outgoing(std::move(request)) : std::move(request);
  const auto timeout = forward_timeout_for(sent, carry.timeout);
  std::string text = to_json(sent);
  auto answer = co_await cluster.forward_to_peer(node, std::move(text), timeout);
  if (!answer) {
    const std::string why = carry.single_reply ? answer.error().to_string() : answer.error().chain().front();
    co_return refused(carry, asked, (carry.single_reply ? std::string("failed to reach peer node: ") : carry.unreachable) + why);
  }
  auto replies = read_server_message_list(*answer);
  if (!replies) {
    static const log::Log log("wendro_daemon::server");
    log.error(fmt::format("failed to parse peer {} response", asked.name()), {log::kv("error", replies.error().to_string())});
    co_return refused(carry, asked,
                      carry.single_reply ? "invalid response from peer: " + replies.error().to_string()
                                         : std::string("invalid response from peer node"));
  }
  if (carry.single_reply) {
    if (replies->empty()) co_return refused(carry, asked, "peer returned no message");
    replies->erase(replies->begin(), replies->end() - 1);
  }
  if (carry.incoming) co_return carry.incoming(asked, std::move(*replies));
  co_return std::move(*replies);
}

PlaceRouter node_place_router(NodeRouting routing) {
  auto shared = std::make_shared<const NodeRouting>(std::move(routing));
  return [shared](ClientMessageKind kind, RequestHandler local) -> RequestHandler {
    auto found = shared->carries.find(kind);
    const NodeCarry* carry = found == shared->carries.end() ? &kPlainCarry : &found->second;
    return [shared, carry, local = std::move(local)](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
      auto node = named_other_node(shared->cluster.get(), request);
      if (!node && carry->any_text_is_here) co_return co_await local(ctx, std::move(request));
      if (!node) co_return send_all_to_client(ctx.out, refused(*carry, request, node.error().chain().front()));
      if (!*node) co_return co_await local(ctx, std::move(request));
      const Uuid target = **node;
      // The named node serves it from its own table: there the `node_id` names itself.
      auto replies = co_await carry_to_node(*shared->cluster, *carry, std::move(request), target);
      co_return send_all_to_client(ctx.out, replies);
    };
  };
}

}  // namespace wendro::daemon::server
