/*
 * Serves a request that another node forwarded here and sends the replies back to it. The outer
 * coroutine sets the time limit and logs when it runs out; the inner one runs the request through
 * the slot, packs its replies into one response under the same request id and delivers it. The
 * limit covers both the serving and the delivery.
 */
#include "daemon/cluster_bridge/forwarded_request.hpp"

#include "cluster/link/peer_transport.hpp"
#include "daemon/cluster_bridge/bridge_log.hpp"
#include "daemon/server/dispatch/forward/forwarded_delivery.hpp"
#include "util/within.hpp"

namespace wendro::daemon::cluster_bridge {

namespace asio = boost::asio;
namespace pm = peer_message;

asio::awaitable<bool> handle_forwarded_request(cluster::ClusterNode& node, const server::ForwardedSlot& slot, Uuid from,
                                               pm::ForwardedRequest request) {
  auto replies = co_await server::handle_forwarded_request(slot, from, std::move(request.payload));
  const pm::ForwardedResponse response{request.request_id, server::forwarded_reply_array(replies)};
  // Builds a new message from the kept response on each call, because sending moves the message
  // away; a repeated call still has the full answer to send.
  auto attempt = [&node, &from, &response]() -> asio::awaitable<Result<void>> {
    PeerMessage message = PeerMessage::make(response);
    co_return co_await node.transport().send_to_peer(from, std::move(message));
  };
  co_return co_await server::deliver_forwarded_response(node.clock(), request.request_id, attempt);
}

asio::awaitable<void> serve_forwarded_request(std::shared_ptr<cluster::ClusterNode> node,
                                              std::shared_ptr<const server::ForwardedSlot> slot, Uuid from,
                                              pm::ForwardedRequest request) {
  // The limit and the id are read before the request is moved into the handler below; the id is
  // needed again for the warning.
  const auto limit = server::forwarded_request_limit(request.payload);
  const Uuid request_id = request.request_id;
  // The handler takes the node and the slot by reference. The shared pointers in this coroutine's
  // frame keep both alive while it is awaited.
  auto handle_forwarded_request_arg = handle_forwarded_request(*node, *slot, from, std::move(request));
  auto served = co_await within(limit, std::move(handle_forwarded_request_arg));
  if (!served)
    bridge_log().warn("forwarded request timed out",
                      {kv("request_id", request_id.to_string()), kv("from", from.to_string()), kv("limit_secs", limit.count())});
}

}  // namespace wendro::daemon::cluster_bridge
