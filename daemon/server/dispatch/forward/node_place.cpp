#include "daemon/server/dispatch/forward/node_place.hpp"

#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/client_message/request_properties.hpp"

namespace wendro::daemon::server {

namespace asio = boost::asio;

Result<std::optional<Uuid>> named_other_node(const PeerForwarder* cluster, const ClientMessage& request) {
  const auto named = named_node_id(request);
  if (!cluster || !named.node_id) return std::optional<Uuid>{};
  auto node = Uuid::parse(*named.node_id);
  if (!node) return fail("invalid node_id: expected a UUID");
  if (*node == cluster->local_node()) return std::optional<Uuid>{};
  return std::optional<Uuid>(*node);
}

PlaceRouter node_place_router(NodeRouting routing) {
  auto shared = std::make_shared<const NodeRouting>(std::move(routing));
  return [shared](ClientMessageKind kind, RequestHandler local) -> RequestHandler {
    if (shared->carried_by_handler.contains(kind)) return local;
    return [shared, local = std::move(local)](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
      auto node = named_other_node(shared->cluster.get(), request);
      if (!node) co_return send_to_client(ctx.out, error_reply(node.error().chain().front()));
      if (!*node) co_return co_await local(ctx, std::move(request));
      const Uuid target = **node;
      // The named node serves it from its own table: there the `node_id` names itself.
      auto replies = co_await forward_and_parse_reply(shared->cluster.get(), std::move(request), target);
      co_return send_all_to_client(ctx.out, replies);
    };
  };
}

}  // namespace wendro::daemon::server
