#pragma once
// The request handlers of this build, found by request kind. A feature folder registers a
// coroutine per kind it serves, naming the route the kind runs on (so that a handler written
// for the runner is never registered for a kind the loop awaits inline); the handler gets a
// narrow context: the connection's reply handle, its reply channel and its identity. What
// else it needs (the store, its feature's services) it captured when it was registered.
// A kind without a handler is answered "{kind} is not served by this build".

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/auth/identity.hpp"
#include "daemon/server/async_queue.hpp"
#include "daemon/server/client_outbound.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/error.hpp"

namespace wendro::daemon::server {

// Where the connection loop runs a request of each kind.
enum class RequestRoute : std::uint8_t {
  in_loop,      // awaited by the loop itself: short, never blocking
  settled,      // the loop applies it without a handler (watch_cluster_metrics, close_agent)
  io_task,      // the connection's terminal input task, in order
  stream_task,  // the connection's output-stream task, in order
  own_task,     // a task of its own per request (new_session and the off-loop kinds)
  runner,       // the connection's request runner (serial keys, exclusive otherwise)
  unknown,      // a kind this node does not understand
};
RequestRoute request_route(ClientMessageKind kind);
std::string_view route_name(RequestRoute route);

// The channel that tasks other than the runner answer through (the loop passes its messages
// on to the writer); bounded, so a producer waits when the client is far behind.
using ReplyChannel = AsyncQueue<ServerMessage>;
inline constexpr std::size_t kReplyChannelCapacity = 32;

struct RequestContext {
  const ClientOutbound& out;
  const std::shared_ptr<ReplyChannel>& replies;
  const IdentityHandle& identity;
  const std::string& connection_id;
  std::optional<std::string> client_name;  // as the client named itself at authentication
};

// Sends its replies through `ctx.out` (or `ctx.replies`) itself; an error is answered by the
// caller as one `error` reply carrying the error's outermost message.
using RequestHandler = std::function<boost::asio::awaitable<Result<void>>(RequestContext ctx, ClientMessage request)>;

class HandlerTable {
 public:
  HandlerTable();
  // Throws std::logic_error when the kind already has a handler or runs on another route:
  // both are wiring mistakes that must not reach a running daemon.
  void add(ClientMessageKind kind, RequestRoute route, RequestHandler handler);
  const RequestHandler* find(ClientMessageKind kind) const;
  // The kinds that carry a handler, in declaration order.
  std::vector<ClientMessageKind> served() const;

 private:
  std::vector<RequestHandler> handlers_;  // by kind index; empty function: none
};

// The answer of a kind without a handler.
std::string not_served_text(std::string_view tag);

}  // namespace wendro::daemon::server
