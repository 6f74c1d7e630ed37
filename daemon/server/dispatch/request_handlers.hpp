#pragma once
// The request handlers of this build, found by request kind. A feature folder registers a
// handler per kind it serves with `on<Payload>(fn)` (or `on<Kind>(fn)` for a kind without a
// payload): the table takes the payload out of the request, calls `fn` with a narrow context
// (the connection's reply handle, its reply channel and its identity) and sends the replies it
// returns. What else a handler needs (the store, its feature's services) it captured when it
// was registered. The kind table (kinds.def) says where each kind runs; a kind it routes to no
// local handler cannot be registered. A kind without a handler is answered
// "{kind} is not served by this build".

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/identity.hpp"
#include "daemon/server/async_queue.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/client_message/routing.hpp"
#include "protocol/rec/ops.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/error.hpp"

namespace wendro::daemon::server {

using wendro::RequestRoute;

class ClientOutbound;  // the connection's sending side (daemon/server/ws/outbound/client_outbound.hpp)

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
  std::optional<Uuid> forwarded_from;      // the peer that forwarded the request; none for a client's own
};

// Sends its replies through `ctx.out` (or `ctx.replies`) itself; an error is answered by the
// caller as one `error` reply carrying the error's outermost message.
using RequestHandler = std::function<boost::asio::awaitable<Result<void>>(RequestContext ctx, ClientMessage request)>;

namespace handler_detail {

template <class T>
struct AwaitedOf {
  using type = void;
  static constexpr bool awaitable = false;
};
template <class T>
struct AwaitedOf<boost::asio::awaitable<T>> {
  using type = T;
  static constexpr bool awaitable = true;
};

// What a handler may return: replies to send (with or without a failure), a result whose
// success sends nothing more, or nothing.
inline Result<void> send(const RequestContext& ctx, const std::vector<ServerMessage>& replies) {
  return send_all_to_client(ctx.out, replies);
}
inline Result<void> send(const RequestContext& ctx, const ServerMessage& reply) {
  return send_to_client(ctx.out, reply);
}
inline Result<void> send(const RequestContext& ctx, const Result<std::vector<ServerMessage>>& replies) {
  if (!replies) return std::unexpected(replies.error());
  return send_all_to_client(ctx.out, *replies);
}
inline Result<void> send(const RequestContext&, Result<void> done) { return done; }

// The request's payload, moved out; a request built without one gets the default payload.
template <class P>
P take(ClientMessage& request) {
  P* payload = request.payload.get<P>();
  return payload ? std::move(*payload) : P{};
}

// What a coroutine handler reads by reference (the context, the payload), kept alive until its
// replies are sent.
struct Held {
  explicit Held(const RequestContext& c) : ctx(c) {}
  virtual ~Held() = default;
  RequestContext ctx;
};
template <class P>
struct HeldPayload final : Held {
  HeldPayload(const RequestContext& c, P p) : Held(c), payload(std::move(p)) {}
  P payload;
};

// The handler forms end in these few coroutines, compiled once, so that a registration makes no
// coroutine of its own: `ready` for a handler that answered at once, `finish` for one that
// returned an awaitable (awaited while `held` lives, then its replies sent through held->ctx).
boost::asio::awaitable<Result<void>> ready(Result<void> done);
boost::asio::awaitable<Result<void>> finish(std::unique_ptr<Held> held, boost::asio::awaitable<void> run);
boost::asio::awaitable<Result<void>> finish(std::unique_ptr<Held> held, boost::asio::awaitable<Result<void>> run);
boost::asio::awaitable<Result<void>> finish(std::unique_ptr<Held> held, boost::asio::awaitable<ServerMessage> run);
boost::asio::awaitable<Result<void>> finish(std::unique_ptr<Held> held,
                                            boost::asio::awaitable<std::vector<ServerMessage>> run);
boost::asio::awaitable<Result<void>> finish(std::unique_ptr<Held> held,
                                            boost::asio::awaitable<Result<std::vector<ServerMessage>>> run);

// Calls `fn(ctx, args...)` and answers with what it returns; `held` owns the arguments a
// coroutine handler reads.
template <class F, class H, class... Args>
boost::asio::awaitable<Result<void>> answer(F& fn, std::unique_ptr<H> held, Args&... args) {
  using R = std::invoke_result_t<F&, const RequestContext&, Args&...>;
  const RequestContext& ctx = held->ctx;
  if constexpr (AwaitedOf<R>::awaitable) {
    R run = fn(ctx, args...);
    return finish(std::move(held), std::move(run));
  } else if constexpr (std::is_void_v<R>) {
    fn(ctx, args...);
    return ready(Result<void>{});
  } else {
    return ready(send(ctx, fn(ctx, args...)));
  }
}

}  // namespace handler_detail

class HandlerTable {
 public:
  HandlerTable();

  // Throws std::logic_error when the kind already has a handler, or when the kind table routes
  // it to no local handler (settled, unknown, the handshake, internal and connection kinds):
  // both are wiring mistakes that must not reach a running daemon.
  void add(ClientMessageKind kind, RequestHandler handler);

  // `fn(RequestContext, P&)` for the kind whose payload is P; it returns (or, as a coroutine,
  // co_returns) the replies to send, a Result of them, a Result<void>, or nothing. The payload
  // and the context live until the replies are sent, so `fn` may return an awaitable that reads
  // them by reference.
  template <class P, class F>
  void on(F fn) {
    add(payload_kind(rec::describe<P>()),
        [fn = std::move(fn)](RequestContext ctx, ClientMessage request) mutable -> boost::asio::awaitable<Result<void>> {
          auto held = std::make_unique<handler_detail::HeldPayload<P>>(ctx, handler_detail::take<P>(request));
          P& payload = held->payload;
          return handler_detail::answer(fn, std::move(held), payload);
        });
  }
  // `fn(RequestContext)` for a kind without a payload.
  template <ClientMessageKind Kind, class F>
  void on(F fn) {
    add(Kind, [fn = std::move(fn)](RequestContext ctx, ClientMessage) mutable -> boost::asio::awaitable<Result<void>> {
      return handler_detail::answer(fn, std::make_unique<handler_detail::Held>(ctx));
    });
  }

  const RequestHandler* find(ClientMessageKind kind) const;
  // The kinds that carry a handler, in declaration order.
  std::vector<ClientMessageKind> served() const;
  // The kinds a local handler would serve that have none, in declaration order: each is
  // answered "not served".
  std::vector<ClientMessageKind> unserved() const;

 private:
  static ClientMessageKind payload_kind(const rec::RecordDesc& payload);

  std::vector<RequestHandler> handlers_;  // by kind index; empty function: none
};

// Whether the kind table lets a local handler serve the kind at all.
bool takes_local_handler(ClientMessageKind kind);

// The answer of a kind without a handler.
std::string not_served_text(std::string_view tag);

}  // namespace wendro::daemon::server
