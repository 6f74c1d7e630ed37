#include "daemon/server/ws/client_session.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/error.hpp>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/core/warn_throttle.hpp"
#include "daemon/server/ws/broadcast_wait.hpp"
#include "daemon/server/ws/client_frames.hpp"
#include "daemon/server/ws/client_writer.hpp"
#include "daemon/server/ws/connection_liveness.hpp"
#include "daemon/server/ws/connection_registry.hpp"
#include "daemon/server/ws/input_runner.hpp"
#include "daemon/server/ws/member_frames.hpp"
#include "daemon/server/ws/share_frames.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/client_message/agents.hpp"
#include "protocol/client_message/files.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/sessions.hpp"
#include "util/clock.hpp"
#include "util/log/log.hpp"

namespace wendro::daemon::server {
namespace asio = boost::asio;

namespace {

using log::kv;
using K = ClientMessageKind;

const log::Log& server_log() {
  static const log::Log log("wendro_daemon::server");
  return log;
}

// How long a connection the client closed waits for the input it sent before closing to be served.
constexpr std::chrono::seconds kInputDrainLimit{10};
constexpr std::string_view kWithheld = R"({"type":"error","message":"reply withheld: it could not be redacted"})";

// The writer's socket side.
class WebSocketSink final : public FrameSink {
 public:
  explicit WebSocketSink(std::shared_ptr<net::WebSocket> ws) : ws_(std::move(ws)) {}
  asio::awaitable<net::error_code> write(const WsFrame& frame) override {
    switch (frame.type) {
      case WsFrame::Type::text: co_return co_await ws_->write_text(frame.data);
      case WsFrame::Type::binary: co_return co_await ws_->write_binary(frame.data);
      case WsFrame::Type::ping: co_return co_await ws_->ping(frame.data);
      case WsFrame::Type::pong:
      case WsFrame::Type::close: co_return net::error_code{};
    }
    co_return net::error_code{};
  }
  asio::awaitable<void> close(const SinkClose& how) override {
    const std::string_view reason = how.reason;
    auto ec = co_await ws_->close(how.code, reason);
    (void)ec;
    ws_->stream().close();
  }
  void abort() override { ws_->stream().close(); }

 private:
  std::shared_ptr<net::WebSocket> ws_;
};

std::uint64_t whole_secs(Clock::duration d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

std::string client_label(const HandshakeOutcome& h) { return h.client_name.value_or("unknown"); }

std::optional<std::string> client_version(const HandshakeOutcome& h) {
  if (!h.client_kind) return std::nullopt;
  if (auto* app = std::get_if<ClientKind::App>(&h.client_kind->v)) return app->app_version;
  return std::nullopt;
}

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

void log_authenticated(const ClientPeer& peer, const ConnectionIdentity& id) {
  if (id.is_admin()) {
    server_log().info("client authenticated", {kv("peer", peer.text)});
  } else if (auto* m = id.member()) {
    server_log().info("client authenticated (team member)",
                      {kv("peer", peer.text), kv("account_id", m->account_id), kv("os_users", fmt::format("{}", fmt::join(m->os_users, ",")))});
  } else if (auto* s = id.factory_share()) {
    server_log().info("client authenticated (factory share)",
                      {kv("peer", peer.text), kv("share_id", s->share_id.to_string()), kv("partner", s->partner)});
  } else if (auto* c = id.session_credential()) {
    server_log().info("client authenticated (session credential)",
                      {kv("peer", peer.text), kv("os_user", c->os_user),
                       kv("session_id", c->session_id ? c->session_id->to_string() : std::string("none")),
                       kv("scope", c->session_id ? std::string("session") : std::string("node"))});
  }
}

// One authenticated connection's state, held by the loop and the tasks it starts.
struct Connection {
  Connection(std::shared_ptr<const ClientSessionServices> s, std::shared_ptr<net::WebSocket> w, ClientPeer p,
             std::string id, HandshakeOutcome h, asio::any_io_executor ex)
      : services(std::move(s)),
        ws(std::move(w)),
        peer(std::move(p)),
        connection_id(std::move(id)),
        handshake(std::move(h)),
        client(client_label(handshake)),
        version(client_version(handshake)),
        liveness(services->stall_clock),
        writer_items(std::make_shared<WriterChannel>()),
        outbound(writer_items),
        replies(std::make_shared<ReplyChannel>(kReplyChannelCapacity)),
        resync(std::make_shared<AsyncQueue<ResyncNotice>>()),
        io_queue(std::make_shared<AsyncQueue<InputItem>>()),
        stream_queue(std::make_shared<AsyncQueue<ClientMessage>>()),
        runner_queue(std::make_shared<AsyncQueue<QueuedRequest>>()),
        claims_timer(ex),
        zombie_timer(ex),
        tick_timer(ex),
        input_caught_up(ex),
        input_drained(ex),
        chunks(kMaxChunkedBytes) {}

  std::shared_ptr<const ClientSessionServices> services;
  std::shared_ptr<net::WebSocket> ws;
  ClientPeer peer;
  std::string connection_id;
  HandshakeOutcome handshake;
  std::string client;
  std::optional<std::string> version;
  ConnectionLiveness liveness;  // the last pong, for the stale, claims and zombie rules
  std::shared_ptr<WriterChannel> writer_items;
  ClientOutbound outbound;
  std::shared_ptr<ReplyChannel> replies;
  std::shared_ptr<AsyncQueue<ResyncNotice>> resync;
  std::shared_ptr<AsyncQueue<InputItem>> io_queue;  // the input runner's: requests and ended claims
  std::shared_ptr<AsyncQueue<ClientMessage>> stream_queue;
  std::shared_ptr<AsyncQueue<QueuedRequest>> runner_queue;
  bool stale = false;
  bool ended = false;
  wendro::Timer claims_timer;
  wendro::Timer zombie_timer;
  wendro::Timer tick_timer;
  Instant claims_deadline;
  Instant zombie_deadline;
  // Terminal input requests queued to the input task and handled by it; each handled one
  // wakes the loop when it waits for the input to catch up.
  std::uint64_t input_queued = 0, input_handled = 0;
  wendro::Timer input_caught_up;
  // The client has closed; the input it sent before is still being served. Its own timer: the
  // loop's wait for input above re-arms the other.
  bool draining_input = false, input_runner_ended = false;
  wendro::Timer input_drained;
  chunked::ChunkAssembler chunks;
  std::shared_ptr<std::size_t> own_tasks = std::make_shared<std::size_t>(0);
  std::optional<ServeContext> serve;
  std::optional<BroadcastWaiter<Uuid>> killed_sessions;
  // One subscription per arm this identity is sent, beside the arm's rules.
  std::vector<std::pair<std::shared_ptr<ArmSubscription>, const ArmRules*>> arms;
  std::shared_ptr<OpenedAgents> opened_agents = std::make_shared<OpenedAgents>();

  const ConnectionIdentity& identity() const { return *handshake.identity; }
  RequestContext request_context() const {
    return {outbound, replies, handshake.identity, connection_id, handshake.client_name};
  }

  // Ends the connection from any of its tasks: the loop's read fails and the clean-up runs.
  void end() {
    if (ended) return;
    ended = true;
    input_caught_up.cancel();
    ws->stream().close();
  }

  // Re-arming only moves the deadline: the watcher finds it moved when its timer fires and
  // waits again, so a busy connection does not wake its watchers on every request.
  void rearm_claims() { claims_deadline = wendro::Clock::real().now_steady() + services->liveness.claims_after; }
  void rearm_zombie() { zombie_deadline = wendro::Clock::real().now_steady() + services->liveness.zombie_after; }

  // Closes every queue, timer and subscription the connection's tasks wait on: each task ends
  // as what it waits on closes.
  void close_tasks() {
    ended = true;
    io_queue->close_and_clear();
    stream_queue->close_and_clear();
    runner_queue->close_and_clear();
    claims_timer.cancel();
    zombie_timer.cancel();
    tick_timer.cancel();
    input_caught_up.cancel();
    input_drained.cancel();
    replies->close();
    resync->close();
    if (killed_sessions) killed_sessions->stop().stop();
    for (const auto& [subscription, rules] : arms) subscription->stop();
  }

  void reply(ServerMessage m) { (void)send_to_client(outbound, m); }
  // One queued input request was served: wakes whoever waits for the input to catch up.
  void input_served() {
    ++input_handled;
    input_caught_up.cancel();
    input_drained.cancel();
  }
};

// Runs a request's handler outside the runner: the gate, the handler (or the not-served
// answer), and an `error` reply with the outermost message of a failure.
asio::awaitable<void> run_handler(std::shared_ptr<Connection> c, ClientMessage request, bool gate) {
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
  auto handled = co_await (*handler)(c->request_context(), std::move(request));
  if (!handled) c->reply(error_reply(handled.error().chain().front()));
}

// The terminal input task and the output-stream task: each takes its queue in order.
asio::awaitable<void> run_ordered(std::shared_ptr<Connection> c, std::shared_ptr<AsyncQueue<ClientMessage>> queue,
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
InputRunnerHooks input_hooks(std::shared_ptr<Connection> c) {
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

// A session's history is read only after the terminal input the client sent before asking
// for it has reached the session.
bool reads_after_input(ClientMessageKind kind) {
  return kind == K::GetSessionHistory || kind == K::GetSessionHistoryPage;
}

asio::awaitable<void> wait_for_queued_input(const std::shared_ptr<Connection>& c) {
  const std::uint64_t mark = c->input_queued;
  while (c->input_handled < mark && !c->ended) {
    c->input_caught_up.expires_at(Timer::time_point::max());
    co_await c->input_caught_up.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

// After the client closed: waits, at most `limit`, until the input runner has served every
// input request the client sent, held-back ones included. Input has no reply, so a client that
// types and closes at once (a detached send) cannot wait for it to be served itself.
asio::awaitable<void> finish_queued_input(const std::shared_ptr<Connection>& c, Clock::duration limit) {
  const auto until = wendro::Clock::real().now_steady() + limit;
  c->draining_input = true;
  while (c->input_handled < c->input_queued && !c->input_runner_ended && !c->ended && wendro::Clock::real().now_steady() < until) {
    c->input_drained.expires_at(until);
    co_await c->input_drained.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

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

// A request in a task of its own; the count bounds how many run at once.
asio::awaitable<void> run_own_task(std::shared_ptr<Connection> c, ClientMessage request) {
  CountedPlace place(c->own_tasks);
  co_await run_handler(c, std::move(request), true);
}

// Off-loop replies reach the client in the order they were produced.
asio::awaitable<void> forward_replies(std::shared_ptr<Connection> c) {
  for (;;) {
    auto next = co_await c->replies->pop();
    if (!next) co_return;
    if (!send_to_client(c->outbound, *next)) {
      c->end();
      co_return;
    }
  }
}

// A session the client could not keep up with is told to fetch its screen again.
asio::awaitable<void> forward_resyncs(std::shared_ptr<Connection> c) {
  for (;;) {
    auto next = co_await c->resync->pop();
    if (!next) co_return;
    server_log().info("ws: client fell behind session output; dropped the backlog, requesting resync",
                      {kv("peer", c->peer.text), kv("session_id", next->session_id.to_string()), kv("last_seq", next->last_seq)});
    if (c->services->streams.fell_behind) c->services->streams.fell_behind(c->connection_id, next->session_id);
    auto text = to_json(ServerMessage::make(server_message::ResyncRequired{next->session_id, next->last_seq}));
    if (!c->outbound.queue_resync(next->session_id, std::move(text))) {
      c->end();
      co_return;
    }
  }
}

// A session killed on request: its stream on this connection ends and the client is told. A
// session-credential connection hears only of its own session, which ends the connection.
asio::awaitable<void> forward_killed_sessions(std::shared_ptr<Connection> c) {
  using Kind = Broadcast<Uuid>::Received::Kind;
  for (;;) {
    auto got = co_await c->killed_sessions->next();
    if (!got || got->kind == Kind::closed || c->ended) co_return;
    const auto* credential = c->identity().session_credential();
    if (got->kind == Kind::lagged) {
      server_log().warn("session_killed broadcast lagged", {kv("peer", c->peer.text), kv("skipped", got->skipped)});
      if (credential && credential->session_id && c->services->credential_live &&
          !c->services->credential_live(*credential)) {
        server_log().info("ws: closing a session-credential connection - its session ended", {kv("peer", c->peer.text)});
        c->end();
        co_return;
      }
      continue;
    }
    const Uuid& id = *got->message;
    if (credential) {
      if (credential->session_id == id) {
        server_log().info("ws: closing a session-credential connection - its session ended",
                          {kv("peer", c->peer.text), kv("session_id", id.to_string())});
        c->end();
        co_return;
      }
      continue;
    }
    server_log().info("ws: broadcasting SessionKilled to client", {kv("session_id", id.to_string())});
    if (c->services->streams.killed) c->services->streams.killed(c->connection_id, id);
    (void)send_to_client(c->outbound, ServerMessage::make(server_message::SessionKilled{id}));
  }
}

asio::awaitable<void> liveness_tick(std::shared_ptr<Connection> c) {
  auto& tick = c->tick_timer;
  const auto& times = c->services->liveness;
  for (;;) {
    tick.expires_after(times.ping_every);
    co_await tick.async_wait(asio::as_tuple(asio::use_awaitable));
    if (c->ended) co_return;
    if (c->liveness.pong_gap_exceeds(times.stale_after) && !c->stale) {
      c->stale = true;
      server_log().warn("ws: pong gap exceeds threshold - connection stale, holding (drops are TCP's job)",
                        {kv("peer", c->peer.text), kv("connection_id", c->connection_id), kv("client", c->client),
                         kv("gap_secs", whole_secs(c->liveness.pong_gap())),
                         kv("stall_secs", c->liveness.stall_secs_since_pong()), kv("attached_sessions", 0)});
    }
    if (auto* cred = c->identity().session_credential(); cred && c->services->credential_live) {
      if (!c->services->credential_live(*cred)) {
        server_log().info("ws: closing a session-credential connection - its credential is no longer live",
                          {kv("peer", c->peer.text)});
        c->end();
        co_return;
      }
    }
    if (auto* member = c->identity().member(); member && c->services->member_live && !c->services->member_live(*member)) {
      server_log().info("ws: closing a team member connection - its certificate or members entry changed",
                        {kv("peer", c->peer.text)});
      c->end();
      co_return;
    }
    if (!c->outbound.queue_control(WsFrame{WsFrame::Type::ping, {}})) {
      server_log().debug("ws: ping send failed - writer gone, dropping connection", {kv("peer", c->peer.text)});
      c->end();
      co_return;
    }
  }
}

// Gives up every terminal claim the connection holds; one line when there were any.
void release_inactive_owner_claims(const ClientSessionServices& services, const std::string& connection_id) {
  if (!services.release_claims) return;
  std::size_t released = services.release_claims(connection_id);
  if (released > 0)
    server_log().info("released terminal claims from inactive owner",
                      {kv("connection_id", connection_id), kv("released_count", released)});
}

// Claims of a client that stopped answering are given up; the connection stays.
asio::awaitable<void> claims_watch(std::shared_ptr<Connection> c) {
  const auto& times = c->services->liveness;
  for (;;) {
    c->claims_timer.expires_at(c->claims_deadline);
    co_await c->claims_timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (c->ended) co_return;
    if (wendro::Clock::real().now_steady() < c->claims_deadline) continue;  // re-armed meanwhile
    if (c->liveness.pong_gap_exceeds(times.claims_after)) release_inactive_owner_claims(*c->services, c->connection_id);
    c->rearm_claims();
  }
}

// A connection that holds no session and answers no ping is reaped.
asio::awaitable<void> zombie_watch(std::shared_ptr<Connection> c) {
  const auto& times = c->services->liveness;
  for (;;) {
    c->zombie_timer.expires_at(c->zombie_deadline);
    co_await c->zombie_timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (c->ended) co_return;
    if (wendro::Clock::real().now_steady() < c->zombie_deadline) continue;  // re-armed meanwhile
    if (c->liveness.pong_gap_exceeds(times.stale_after)) {
      server_log().info("ws: reaping zombie connection (no sessions, no pongs)",
                        {kv("peer", c->peer.text), kv("connection_id", c->connection_id), kv("client", c->client),
                         kv("gap_secs", whole_secs(c->liveness.pong_gap()))});
      c->end();
      co_return;
    }
    c->rearm_zombie();
  }
}

// One decoded request from the client.
asio::awaitable<void> handle_request(std::shared_ptr<Connection> c, ClientMessage request) {
  const auto& svc = *c->services;
  const auto& identity = c->identity();
  if (svc.adjust) svc.adjust(identity, request);
  if (svc.restricted_check) {
    if (auto refusal = svc.restricted_check(identity, request)) {
      if (server_log().enabled(log::Level::debug)) {
        server_log().debug("ws: request refused by the authorization gate",
                           {kv("peer", c->peer.text), kv("message", describe_client_message(request))});
      }
      c->reply(error_reply(std::move(*refusal)));
      co_return;
    }
  }
  auto ex = co_await asio::this_coro::executor;
  switch (request_route(request.kind)) {
    case RequestRoute::in_loop: {
      if (svc.authorize) {
        if (auto refusal = svc.authorize(identity, request)) {
          c->reply(error_reply(std::move(*refusal)));
          co_return;
        }
      }
      auto handled = co_await handle_client_message(*svc.dispatch, c->request_context(), std::move(request));
      if (!handled) c->reply(error_reply(handled.error().chain().front()));
      co_return;
    }
    case RequestRoute::settled:
      if (svc.authorize) {
        if (auto refusal = svc.authorize(identity, request)) {
          c->reply(error_reply(std::move(*refusal)));
          co_return;
        }
      }
      if (const auto* close = request.get<client_message::CloseAgent>()) c->opened_agents->close(close->agent_id);
      // Cluster metrics are watched only in a cluster; a standalone node has no status to push.
      co_return;
    case RequestRoute::io_task:
      if (c->io_queue->try_push(InputItem{std::move(request)}) == QueuePush::accepted) ++c->input_queued;
      co_return;
    case RequestRoute::stream_task:
      c->stream_queue->try_push(std::move(request));
      co_return;
    case RequestRoute::own_task:
      if (*c->own_tasks >= svc.max_own_tasks) {
        c->reply(error_reply(fmt::format("too many requests running on this connection: {} is refused", request.tag())));
        co_return;
      }
      if (reads_after_input(request.kind)) co_await wait_for_queued_input(c);
      spawn_logged(ex, "client request", run_own_task(c, std::move(request)));
      co_return;
    case RequestRoute::runner:
      if (c->runner_queue->size() >= svc.max_queued_requests) {
        c->reply(error_reply(fmt::format("too many requests queued on this connection: {} is refused", request.tag())));
        co_return;
      }
      // Recorded before the request runs, so that a lag meanwhile resends this agent too.
      if (const auto* open = request.get<client_message::OpenAgent>()) c->opened_agents->open(open->agent_id);
      if (const auto* preload = request.get<client_message::PreloadAgent>()) c->opened_agents->open(preload->agent_id);
      c->runner_queue->try_push(QueuedRequest{wendro::Clock::real().now_steady(), std::move(request)});
      co_return;
    case RequestRoute::unknown:
      co_return;  // answered by the decoder's path
  }
}

void on_unknown(Connection& c, std::string request_type) {
  std::string_view daemon = c.services->dispatch->daemon_version;
  // A client can send these at will: the warning goes through the one throttle.
  static WarnThrottle unknown_requests;
  unknown_requests.warn(server_log(), "ws: client sent a request this node does not understand - update the node",
                        kv("peer", c.peer.text), kv("client", c.client),
                        kv("client_version", c.version.value_or("unknown")), kv("daemon_version", daemon),
                        kv("request_type", request_type));
  std::string message = unsupported_text(daemon, request_type, c.version);
  c.reply(ServerMessage::make(server_message::UnsupportedRequest{std::move(request_type), std::move(message)}));
}

// What every frame the client's pings and pongs bring.
void watch_control(const std::shared_ptr<Connection>& c) {
  std::weak_ptr<Connection> weak = c;
  c->ws->on_control([weak](net::WebSocket::Control kind, std::string_view payload) {
    auto conn = weak.lock();
    if (!conn || kind != net::WebSocket::Control::pong) return;
    conn->liveness.mark_pong();
    (void)conn->outbound.queue_pong(std::string(payload), wendro::Clock::real().now_steady());
    conn->rearm_claims();
    if (conn->stale) {
      conn->stale = false;
      server_log().info("ws: pong resumed - connection held through the stale window",
                        {kv("peer", conn->peer.text), kv("connection_id", conn->connection_id), kv("client", conn->client)});
    }
  });
}

// Each restricted identity gets its own filter; whatever a filter cannot judge is withheld.
void install_filters(Connection& c, const ClientSessionServices& svc) {
  c.outbound.restricted = !c.identity().is_admin();
  if (c.identity().factory_share()) c.outbound.add_filter(share_frame_text);
  if (const auto* member = c.identity().member()) {
    // A node outside a cluster has no node id to compare records with.
    auto scope = std::make_shared<MemberFrameScope>(member->os_users, std::nullopt);
    c.outbound.add_filter([scope](std::string text) { return member_frame_text(std::move(text), *scope); });
  }
  if (c.identity().session_credential() && svc.redact_for_session_credential) {
    auto redact = svc.redact_for_session_credential;
    c.outbound.add_filter([redact](std::string text) -> std::optional<std::string> {
      if (auto redacted = redact(text)) return redacted;
      return std::string(kWithheld);
    });
  }
}

// What serve_client set up for one connection: its destructor closes the connection's tasks
// and takes the connection out of every registry, however serve_client ends.
class ConnectionOwner {
 public:
  explicit ConnectionOwner(std::shared_ptr<Connection> c) : c_(std::move(c)) {}
  ConnectionOwner(const ConnectionOwner&) = delete;
  ConnectionOwner& operator=(const ConnectionOwner&) = delete;
  ~ConnectionOwner() {
    const auto& svc = *c_->services;
    c_->close_tasks();
    if (svc.streams.ended) svc.streams.ended(c_->connection_id);
    if (registered) svc.connected_clients->release_log_route(c_->connection_id);
    if (pushed && svc.release_claims) {
      std::size_t released = svc.release_claims(c_->connection_id);
      if (released > 0) {
        server_log().info("released stale session claims on disconnect", {kv("peer", c_->peer.text),
                                                                          kv("connection_id", c_->connection_id),
                                                                          kv("released_count", released)});
      }
    }
    if (pushed) server_log().info("client disconnected", {kv("peer", c_->peer.text)});
    if (live_id) svc.live->remove(*live_id);
    c_->ws->on_control([](net::WebSocket::Control, std::string_view) {});
  }

  std::optional<std::uint64_t> live_id;  // in the live connections
  bool registered = false;               // in the connected clients
  bool pushed = false;                   // past the initial pushes: it may hold claims

 private:
  std::shared_ptr<Connection> c_;
};

}  // namespace

std::uint64_t LiveConnections::add(Ender end) {
  std::lock_guard lock(mutex_);
  enders_.emplace(next_, std::move(end));
  return next_++;
}

void LiveConnections::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  enders_.erase(id);
}

void LiveConnections::end_all() {
  std::vector<Ender> enders;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, e] : enders_) enders.push_back(e);
  }
  for (auto& e : enders) e();
}

std::size_t LiveConnections::size() const {
  std::lock_guard lock(mutex_);
  return enders_.size();
}

asio::awaitable<void> serve_client(std::shared_ptr<const ClientSessionServices> services,
                                   std::shared_ptr<net::WebSocket> ws, ClientPeer peer, std::string connection_id,
                                   HandshakeOutcome handshake) {
  auto ex = co_await asio::this_coro::executor;
  auto c = std::make_shared<Connection>(services, ws, std::move(peer), std::move(connection_id), std::move(handshake), ex);
  const auto& svc = *services;
  ConnectionOwner owner(c);
  log_authenticated(c->peer, c->identity());

  auto queued = new_connection_cell();
  register_connection_counter(queued);
  auto session_limit = std::make_shared<std::atomic<std::uint64_t>>(1u << 20);
  c->outbound.watch_writer(queued, session_limit);
  ClientWriterInputs writer{std::make_shared<WebSocketSink>(ws), c->writer_items, c->resync, queued, c->peer.text,
                            session_limit, c->outbound.unfiled_output(), svc.outbound_budget, svc.give_up_grace};
  spawn_logged(ex, "client writer", run_client_writer(std::move(writer)));
  install_filters(*c, svc);
  watch_control(c);
  std::weak_ptr<Connection> weak = c;
  owner.live_id = svc.live->add([weak, ex] {
    asio::post(ex, [weak] {
      if (auto conn = weak.lock()) conn->end();
    });
  });

  owner.registered = svc.connected_clients && c->identity().is_admin() && c->handshake.client_kind;
  if (owner.registered) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(wendro::Clock::real().now_system().time_since_epoch());
    svc.connected_clients->register_client_route(
        ConnectedClientInfo{c->connection_id, c->handshake.client_kind, c->handshake.client_name, c->peer.text, now.count()},
        c->outbound);
  }
  if (svc.streams.started) svc.streams.started(c->connection_id, c->handshake.client_name);
  if (svc.session_killed) {
    c->killed_sessions.emplace(std::make_shared<Broadcast<Uuid>::Receiver>(svc.session_killed->subscribe()), WaitStop{});
  }
  for (const auto& arm : svc.arms) {
    if (arm_admits(arm.rules.audience, c->identity())) c->arms.emplace_back(arm.subscribe(), &arm.rules);
  }
  c->serve.emplace(ServeContext{svc.dispatch, svc.authorize, c->outbound, c->replies, c->handshake.identity, c->connection_id});
  spawn_logged(ex, "client input runner", run_input_requests(c->io_queue, input_hooks(c)), [c] {
    c->input_runner_ended = true;
    c->input_drained.cancel();
  });
  spawn_logged(ex, "client stream requests", run_ordered(c, c->stream_queue, false));
  {
    ServeContext serve = *c->serve;
    ServeRequest body = [serve](QueuedRequest q) { return serve_offloop_request(serve, std::move(q)); };
    spawn_logged(ex, "client request runner", run_offloop_requests(c->runner_queue, std::move(body)));
  }

  // Initial state: the feature flags (admin only), then the session list.
  if (c->identity().is_admin() && svc.feature_flags) {
    if (auto flags = svc.feature_flags()) c->reply(std::move(*flags));
  }
  owner.pushed = true;
  if (svc.session_list) {
    auto list = co_await svc.session_list();
    if (list) {
      for (const auto& m : *list) {
        if (!send_to_client(c->outbound, m)) {
          owner.pushed = false;
          break;
        }
      }
    } else {
      server_log().warn("could not list sessions for a new connection", {kv("peer", c->peer.text), kv("error", list.error().to_string())});
    }
  }

  if (owner.pushed) {
    c->rearm_claims();
    c->rearm_zombie();
    spawn_logged(ex, "client replies", forward_replies(c));
    spawn_logged(ex, "client resyncs", forward_resyncs(c));
    if (c->killed_sessions) spawn_logged(ex, "client killed sessions", forward_killed_sessions(c));
    for (const auto& [subscription, rules] : c->arms) {
      auto end = [weak] {
        if (auto conn = weak.lock()) conn->end();
      };
      spawn_logged(ex, "client event arm",
                   forward_arm(subscription, *rules, c->outbound, c->peer.text, std::move(end), c->opened_agents));
    }
    spawn_logged(ex, "client liveness", liveness_tick(c));
    spawn_logged(ex, "client claims watch", claims_watch(c));
    spawn_logged(ex, "client zombie watch", zombie_watch(c));

    for (;;) {
      auto [ec, message] = co_await ws->read();
      if (ec) {
        if (c->ended) break;
        if (ec == boost::beast::websocket::error::closed) {
          if (auto reason = ws->close_reason()) {
            server_log().info("ws: client sent Close frame", {kv("peer", c->peer.text), kv("connection_id", c->connection_id),
                                                             kv("client", c->client), kv("code", reason->code),
                                                             kv("reason", reason->reason)});
          } else {
            server_log().info("ws: client closed without a Close frame",
                              {kv("peer", c->peer.text), kv("connection_id", c->connection_id), kv("client", c->client)});
          }
        } else if (ec != asio::error::eof) {
          server_log().info("ws: WebSocket receive error - closing connection",
                            {kv("peer", c->peer.text), kv("connection_id", c->connection_id), kv("client", c->client),
                             kv("error", ec.message())});
        }
        break;
      }
      auto decoded = decode_client_frame(message.text, std::move(message.data), c->chunks);
      if (std::holds_alternative<FrameNothing>(decoded)) continue;
      if (std::holds_alternative<FrameIgnored>(decoded)) {
        server_log().debug("ignoring unexpected Binary WebSocket frame", {kv("peer", c->peer.text)});
        continue;
      }
      if (auto* err = std::get_if<FrameError>(&decoded)) {
        c->reply(error_reply(std::move(err->text)));
        continue;
      }
      c->rearm_zombie();
      c->rearm_claims();
      if (auto* unknown = std::get_if<FrameUnknown>(&decoded)) {
        on_unknown(*c, std::move(unknown->request_type));
        continue;
      }
      co_await handle_request(c, std::move(std::get<ClientMessage>(decoded)));
    }
  }

  // The input the client sent before closing is served first (its claims still held); then the
  // owner closes the connection's tasks and releases its claims.
  if (!c->ended) co_await finish_queued_input(c, kInputDrainLimit);
}

}  // namespace wendro::daemon::server
