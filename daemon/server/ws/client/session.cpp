#include "daemon/server/ws/client/session.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/error.hpp>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/server/ws/client/connection.hpp"
#include "daemon/server/ws/outbound/writer.hpp"
#include "daemon/server/ws/outbound/connection_registry.hpp"
#include "protocol/server_message/auth.hpp"
#include "util/clock.hpp"
#include "util/log/log.hpp"

namespace wendro::daemon::server {
namespace asio = boost::asio;

namespace {

using log::kv;

// How long a connection the client closed waits for the input it sent before closing to be served.
constexpr std::chrono::seconds kInputDrainLimit{10};

asio::awaitable<net::error_code> nothing_written() { co_return net::error_code{}; }

// The writer's socket side.
class WebSocketSink final : public FrameSink {
 public:
  explicit WebSocketSink(std::shared_ptr<net::WebSocket> ws) : ws_(std::move(ws)) {}
  // Not a coroutine itself: a frame costs the WebSocket's own write task, not one more.
  asio::awaitable<net::error_code> write(const WsFrame& frame) override {
    switch (frame.type) {
      case WsFrame::Type::text: return ws_->write_text(frame.data);
      case WsFrame::Type::binary: return ws_->write_binary(frame.data);
      case WsFrame::Type::ping: return ws_->ping(frame.data);
      case WsFrame::Type::pong:
      case WsFrame::Type::close: break;
    }
    return nothing_written();
  }
  Now try_write_now(const WsFrame& frame) override {
    if (frame.type != WsFrame::Type::text && frame.type != WsFrame::Type::binary) return Now::none;
    switch (ws_->try_write_now(frame.type == WsFrame::Type::text, frame.data)) {
      case net::WebSocket::WrittenNow::all: return Now::all;
      case net::WebSocket::WrittenNow::part: return Now::part;
      case net::WebSocket::WrittenNow::none: break;
    }
    return Now::none;
  }
  asio::awaitable<net::error_code> write_rest() override { return ws_->write_rest(); }
  asio::awaitable<void> close(const SinkClose& how) override {
    const std::string_view reason = how.reason;
    auto ec = co_await ws_->close(how.code, reason);
    (void)ec;
    ws_->stream().close();
  }
  void abort() override { ws_->stream().close(); }
  void hold() override { ws_->stream().hold_writes(); }
  bool holding() const override { return ws_->stream().holding_writes(); }
  asio::awaitable<net::error_code> send_held() override { return ws_->stream().send_held(); }

 private:
  std::shared_ptr<net::WebSocket> ws_;
};

// How long after its initial pushes a connection's event forwarders and liveness watches wait
// to start, unless a second request starts them first. The subscriptions are taken at once and
// hold what comes meanwhile; only its forwarding waits.
constexpr std::chrono::milliseconds kWatchStartDelay{100};

// The event forwarders (resyncs, killed sessions, the event arms) and the liveness watches.
void start_watches(const std::shared_ptr<ClientConnection>& c) {
  if (c->watching || c->ended) return;
  c->watching = true;
  c->tick_timer.cancel();  // the wait of start_watches_soon; the liveness tick re-arms it
  auto ex = c->tick_timer.get_executor();
  spawn_logged(ex, "client resyncs", forward_resyncs(c));
  if (c->killed_sessions) spawn_logged(ex, "client killed sessions", forward_killed_sessions(c));
  if (c->share_changes) spawn_logged(ex, "client factory share changes", watch_share_changes(c));
  std::weak_ptr<ClientConnection> weak = c;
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
}

// Starts them after the delay: a connection that asks one thing and closes (a tool call) is
// gone by then and never starts them.
void start_watches_soon(const std::shared_ptr<ClientConnection>& c) {
  c->tick_timer.expires_after(kWatchStartDelay);
  c->tick_timer.async_wait([weak = std::weak_ptr<ClientConnection>(c)](const boost::system::error_code& ec) {
    auto conn = weak.lock();
    if (!ec && conn) start_watches(conn);
  });
}

}  // namespace

void start_input_runner(const std::shared_ptr<ClientConnection>& c, const asio::any_io_executor& ex) {
  if (c->input_runner_started) return;
  c->input_runner_started = true;
  spawn_logged(ex, "client input runner", run_input_requests(c->io_queue, input_hooks(c)), [c] {
    c->input_runner_ended = true;
    c->input_drained.cancel();
  });
}

void start_stream_task(const std::shared_ptr<ClientConnection>& c, const asio::any_io_executor& ex) {
  if (c->stream_task_started) return;
  c->stream_task_started = true;
  spawn_logged(ex, "client stream requests", run_ordered(c, c->stream_queue, false));
}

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
  auto c = std::make_shared<ClientConnection>(services, ws, std::move(peer), std::move(connection_id), std::move(handshake), ex);
  const auto& svc = *services;
  ConnectionOwner owner(c);
  log_authenticated(c->peer, c->identity());

  auto queued = new_connection_cell();
  register_connection_counter(queued);
  auto session_limit = std::make_shared<std::atomic<std::uint64_t>>(1u << 20);
  auto queued_output = std::make_shared<std::atomic<std::uint64_t>>(0);
  c->outbound.watch_writer(queued, session_limit, queued_output);
  ClientWriterInputs writer{.sink = std::make_shared<WebSocketSink>(ws), .items = c->writer_items, .resync = c->resync,
                            .backlog = queued, .peer = c->peer.text, .session_limit = session_limit,
                            .unfiled = c->outbound.unfiled_output(), .queued_output = queued_output,
                            .budget = svc.outbound_budget, .give_up_grace = svc.give_up_grace,
                            .door = c->writer_door};
  spawn_logged(ex, "client writer", run_client_writer(std::move(writer)));
  install_filters(*c, svc);
  watch_control(c);
  std::weak_ptr<ClientConnection> weak = c;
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
    c->killed_sessions.emplace(std::make_shared<Broadcast<Uuid>::Receiver>(svc.session_killed->subscribe()));
  }
  if (const auto* share = c->identity().factory_share()) {
    if (svc.register_share) c->share_registration = svc.register_share(*share);
    if (svc.share_changes)
      c->share_changes.emplace(std::make_shared<Broadcast<Uuid>::Receiver>(svc.share_changes->subscribe()));
  }
  c->arms.reserve(svc.arms.size());
  for (const auto& arm : svc.arms) {
    if (arm_admits(arm.rules.audience, c->identity())) c->arms.emplace_back(arm.subscribe(), &arm.rules);
  }
  c->serve.emplace(ServeContext{svc.dispatch, svc.authorize, c->outbound, c->replies, c->handshake.identity, c->connection_id});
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
      client_log().warn("could not list sessions for a new connection", {kv("peer", c->peer.text), kv("error", list.error().to_string())});
    }
  }

  if (owner.pushed) {
    c->rearm_deadlines();
    spawn_logged(ex, "client replies", forward_replies(c));
    start_watches_soon(c);

    bool first_request = true;
    // Each message is read into this one string: a small one reuses its room.
    std::string frame_bytes;
    for (;;) {
      auto [ec, is_text] = co_await ws->read_into(frame_bytes);
      if (ec) {
        if (c->ended) break;
        // A client that sent its Close and closed its socket with our last frames unread (a
        // tool call) resets the connection, and our close reply meets the reset: that is its
        // close. A reset with no Close read before it stays a receive error.
        const bool reset_after_close = (ec == asio::error::connection_reset || ec == asio::error::broken_pipe) &&
                                       ws->close_reason().has_value();
        if (ec == boost::beast::websocket::error::closed || reset_after_close) {
          if (auto reason = ws->close_reason()) {
            client_log().info("ws: client sent Close frame", {kv("peer", c->peer.text), kv("connection_id", c->connection_id),
                                                             kv("client", c->client), kv("code", reason->code),
                                                             kv("reason", reason->reason)});
          } else {
            client_log().info("ws: client closed without a Close frame",
                              {kv("peer", c->peer.text), kv("connection_id", c->connection_id), kv("client", c->client)});
          }
        } else if (ec != asio::error::eof) {
          client_log().info("ws: WebSocket receive error - closing connection",
                            {kv("peer", c->peer.text), kv("connection_id", c->connection_id), kv("client", c->client),
                             kv("error", ec.message())});
        }
        break;
      }
      auto decoded = decode_client_frame(is_text, frame_bytes, c->chunks);
      net::WebSocket::release_large_read(frame_bytes);
      if (std::holds_alternative<FrameNothing>(decoded)) continue;
      if (std::holds_alternative<FrameIgnored>(decoded)) {
        client_log().debug("ignoring unexpected Binary WebSocket frame", {kv("peer", c->peer.text)});
        continue;
      }
      if (auto* err = std::get_if<FrameError>(&decoded)) {
        c->reply(error_reply(std::move(err->text)));
        continue;
      }
      c->rearm_deadlines();
      // A client that asks again stays a while: what it will be sent starts now.
      if (!first_request) start_watches(c);
      first_request = false;
      if (auto* unknown = std::get_if<FrameUnknown>(&decoded)) {
        on_unknown(*c, std::move(unknown->request_type));
        continue;
      }
      // Served in this frame where it can be: a keepalive costs no task of its own, and a
      // request its handler serves costs one.
      const std::uint64_t filed = c->writer_door->filed();
      auto& request = std::get<ClientMessage>(decoded);
      const RequestWait wait = route_request(c, request, ex);
      if (wait == RequestWait::in_loop) {
        auto request_context_arg = c->request_context();
        auto handled = co_await dispatch_awaited(*svc.dispatch, std::move(request_context_arg), std::move(request));
        if (!handled) c->reply(error_reply(handled.error().chain().front()));
      } else if (wait == RequestWait::after_input) {
        co_await wait_for_queued_input(c);
        start_own_task(c, std::move(request), ex);
      }
      // A reply it filed goes out before the next read is started: a read started first only
      // finds the socket empty and costs the reply a call. The read then waits behind the
      // reply's write and what else the loop holds: started just behind the write, it would
      // find the client not yet answered, at the cost of a call too. A reply that took the
      // writer's door is written already (or its write is under way): one turn gives the client
      // the time to answer, which a read started at once would find missing (about half of
      // the reads came back empty without it). One left in the channel waits for its filer first.
      // A turn is posted to this task's own executor (`ex`): naming it would wrap the
      // resumption in a work-tracking handler.
      if (c->writer_door->filed() != filed) {
        co_await asio::post(asio::use_awaitable);
      } else if (c->writer_items->size() > 0) {
        co_await asio::post(asio::use_awaitable);
        co_await asio::post(asio::use_awaitable);
      }
    }
  }

  // The input the client sent before closing is served first (its claims still held); then the
  // owner closes the connection's tasks and releases its claims.
  if (!c->ended) co_await finish_queued_input(c, kInputDrainLimit);
}

}  // namespace wendro::daemon::server
