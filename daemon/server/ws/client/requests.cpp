// How a client connection routes each request: in the loop, to the terminal input task, to the
// output-stream task, to a task of its own or to the request runner, each behind the gates.
#include "daemon/server/ws/client/connection.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/core/warn_throttle.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/server_message/auth.hpp"
#include "util/clock.hpp"
#include "util/log/log.hpp"

namespace wendro::daemon::server {
namespace asio = boost::asio;

namespace {

using log::kv;
using K = ClientMessageKind;

std::string unsupported_text(std::string_view daemon, std::string_view type, const std::optional<std::string>& client) {
  if (!client) {
    return fmt::format("this node runs {} and does not understand `{}` from a newer client; update the node", daemon, type);
  }
  if (*client != daemon) {
    return fmt::format("this node runs {} and does not understand `{}` from a client running {}; update the node", daemon,
                       type, *client);
  }
  return fmt::format("this node runs {}, the same version as the client, and does not understand `{}`", daemon, type);
}

// Runs a request's handler outside the runner: the gate, the handler (or the not-served
// answer), and an `error` reply with the outermost message of a failure.
asio::awaitable<void> run_handler(std::shared_ptr<ClientConnection> c, ClientMessage request, bool gate) {
  const auto& svc = *c->services;
  if (gate && svc.authorize) {
    if (auto refusal = svc.authorize(c->identity(), request)) {
      c->reply(error_reply(std::move(*refusal)));
      co_return;
    }
  }
  const RequestHandler* handler = svc.dispatch->handlers->find(request.kind);
  if (!handler) {
    c->reply(error_reply(not_served_text(request.tag())));
    co_return;
  }
  auto request_context_arg = c->request_context();
  auto handled = co_await (*handler)(std::move(request_context_arg), std::move(request));
  if (!handled) c->reply(error_reply(handled.error().chain().front()));
}

// A session's history is read only after the terminal input the client sent before asking
// for it has reached the session.
bool reads_after_input(ClientMessageKind kind) {
  return kind == K::GetSessionHistory || kind == K::GetSessionHistoryPage;
}

}  // namespace

asio::awaitable<void> wait_for_queued_input(const std::shared_ptr<ClientConnection>& c) {
  const std::uint64_t mark = c->input_queued;
  while (c->input_handled < mark && !c->ended) {
    c->input_caught_up.expires_at(Timer::time_point::max());
    co_await c->input_caught_up.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

namespace {

// Holds one place of a bounded count while it lives, however the task holding it ends.
class CountedPlace {
 public:
  explicit CountedPlace(std::shared_ptr<std::size_t> count) : count_(std::move(count)) { ++*count_; }
  ~CountedPlace() { --*count_; }
  CountedPlace(const CountedPlace&) = delete;
  CountedPlace& operator=(const CountedPlace&) = delete;

 private:
  std::shared_ptr<std::size_t> count_;
};

// A request in a task of its own, started by the loop and left to itself: the gate, the kind's
// handler, its replies through the connection's outbound queue (the connection gives the
// daemon's state, the queue and the identity). The count bounds how many run at once. A client
// that leaves meanwhile only loses the replies; the handler runs to its end.
asio::awaitable<void> run_request_offloop(ClientMessage request, std::shared_ptr<ClientConnection> c) {
  CountedPlace place(c->own_tasks);
  if (request_route(request.kind) != RequestRoute::own_task) {
    // Only the loop starts this, and only for these kinds: anything else is a fault here.
    c->reply(error_reply("internal error: entered unreachable code: run_request_offloop called with non-offloop message"));
    co_return;
  }
  co_await run_handler(c, std::move(request), true);
}

}  // namespace

// The terminal input task and the output-stream task: each takes its queue in order.
asio::awaitable<void> run_ordered(std::shared_ptr<ClientConnection> c, std::shared_ptr<AsyncQueue<ClientMessage>> queue,
                                  bool input) {
  for (;;) {
    auto next = co_await queue->pop();
    if (!next || c->ended) co_return;
    co_await run_handler(c, std::move(*next), true);
    if (input) c->input_served();
  }
}

// The terminal input runner's hooks: input and claims are served like any request, each claim
// on a task of its own.
InputRunnerHooks input_hooks(std::shared_ptr<ClientConnection> c) {
  InputRunnerHooks hooks;
  hooks.serve = [c](ClientMessage request) -> asio::awaitable<bool> {
    if (c->ended) co_return false;
    co_await run_handler(c, std::move(request), true);
    // A client that closed reads no replies, but the input it sent is still typed.
    co_return !c->outbound.closed() || c->draining_input;
  };
  hooks.claim = [c](ClientMessage request) -> asio::awaitable<void> { co_await run_handler(c, std::move(request), true); };
  hooks.handled = [c] { c->input_served(); };
  return hooks;
}

// After the client closed: waits, at most `limit`, until the input runner has served every
// input request the client sent, held-back ones included. Input has no reply, so a client that
// types and closes at once (a detached send) cannot wait for it to be served itself.
asio::awaitable<void> finish_queued_input(const std::shared_ptr<ClientConnection>& c, Clock::duration limit) {
  const auto until = wendro::Clock::real().now_steady() + limit;
  c->draining_input = true;
  while (c->input_handled < c->input_queued && !c->input_runner_ended && !c->ended && wendro::Clock::real().now_steady() < until) {
    c->input_drained.expires_at(until);
    co_await c->input_drained.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

// Refused by a gate: the refusal is answered.
static bool refused(ClientConnection& c, const RequestGate& gate, const ConnectionIdentity& identity, const ClientMessage& request) {
  if (!gate) return false;
  auto refusal = gate(identity, request);
  if (!refusal) return false;
  c.reply(error_reply(std::move(*refusal)));
  return true;
}

RequestWait route_request(const std::shared_ptr<ClientConnection>& c, ClientMessage& request,
                          const asio::any_io_executor& ex) {
  const auto& svc = *c->services;
  const auto& identity = c->identity();
  if (svc.adjust) svc.adjust(identity, request);
  if (svc.restricted_check) {
    if (auto refusal = svc.restricted_check(identity, request)) {
      // A partner's node that asks beyond its share is worth the owner's notice; the line names
      // the share and the kind, never the request's fields.
      if (const auto* share = identity.factory_share()) {
        client_log().info("ws: request refused over a factory share",
                          {kv("peer", c->peer.text), kv("share_id", share->share_id.to_string()), kv("kind", request.tag()),
                           kv("refusal", *refusal)});
      } else if (client_log().enabled(log::Level::debug)) {
        client_log().debug("ws: request refused by the authorization gate",
                           {kv("peer", c->peer.text), kv("message", describe_client_message(request))});
      }
      c->reply(error_reply(std::move(*refusal)));
      return RequestWait::none;
    }
  }
  switch (request_route(request.kind)) {
    case RequestRoute::in_loop: {
      if (refused(*c, svc.authorize, identity, request)) return RequestWait::none;
      // What the dispatcher answers without a wait (a keepalive) is answered here.
      auto handled = dispatch_at_once(*svc.dispatch, c->request_context(), request);
      if (!handled) return RequestWait::in_loop;
      if (!*handled) c->reply(error_reply(handled->error().chain().front()));
      return RequestWait::none;
    }
    case RequestRoute::settled:
      if (refused(*c, svc.authorize, identity, request)) return RequestWait::none;
      if (const auto* close = request.get<client_message::CloseAgent>()) c->opened_agents->close(close->agent_id);
      // Cluster metrics are watched only in a cluster; a standalone node has no status to push.
      return RequestWait::none;
    case RequestRoute::io_task:
      start_input_runner(c, ex);
      if (c->io_queue->try_push(InputItem{std::move(request)}) == QueuePush::accepted) ++c->input_queued;
      return RequestWait::none;
    case RequestRoute::stream_task:
      start_stream_task(c, ex);
      c->stream_queue->try_push(std::move(request));
      return RequestWait::none;
    case RequestRoute::own_task:
      if (*c->own_tasks >= svc.max_own_tasks) {
        c->reply(error_reply(fmt::format("too many requests running on this connection: {} is refused", request.tag())));
        return RequestWait::none;
      }
      if (reads_after_input(request.kind) && c->input_handled < c->input_queued) return RequestWait::after_input;
      start_own_task(c, std::move(request), ex);
      return RequestWait::none;
    case RequestRoute::runner:
      if (c->runner_queue->size() >= svc.max_queued_requests) {
        c->reply(error_reply(fmt::format("too many requests queued on this connection: {} is refused", request.tag())));
        return RequestWait::none;
      }
      // Recorded before the request runs, so that a lag meanwhile resends this agent too.
      if (const auto* open = request.get<client_message::OpenAgent>()) c->opened_agents->open(open->agent_id);
      if (const auto* preload = request.get<client_message::PreloadAgent>()) c->opened_agents->open(preload->agent_id);
      c->runner_queue->try_push(QueuedRequest{wendro::Clock::real().now_steady(), std::move(request)});
      return RequestWait::none;
    case RequestRoute::unknown:
      return RequestWait::none;  // answered by the decoder's path
  }
  return RequestWait::none;
}

void start_own_task(const std::shared_ptr<ClientConnection>& c, ClientMessage request, const asio::any_io_executor& ex) {
  spawn_logged(ex, "client request", run_request_offloop(std::move(request), c));
}

void on_unknown(ClientConnection& c, std::string request_type) {
  std::string_view daemon = c.services->dispatch->daemon_version;
  // A client can send these at will: the warning goes through the one throttle.
  static WarnThrottle unknown_requests;
  unknown_requests.warn(client_log(), "ws: client sent a request this node does not understand - update the node",
                        kv("peer", c.peer.text), kv("client", c.client),
                        kv("client_version", c.version.value_or("unknown")), kv("daemon_version", daemon),
                        kv("request_type", request_type));
  std::string message = unsupported_text(daemon, request_type, c.version);
  c.reply(ServerMessage::make(server_message::UnsupportedRequest{std::move(request_type), std::move(message)}));
}

}  // namespace wendro::daemon::server
