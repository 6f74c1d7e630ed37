// A client connection's forwarders (off-loop replies, resync notices, killed sessions) and its
// liveness watches (pings, stale claims, zombie connections).
#include "daemon/server/ws/client/connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "protocol/server_message/sessions.hpp"
#include "util/clock.hpp"
#include "util/log/log.hpp"

namespace wendro::daemon::server {
namespace asio = boost::asio;

namespace {

using log::kv;

std::uint64_t whole_secs(Clock::duration d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

// Gives up every terminal claim the connection holds; one line when there were any.
void release_inactive_owner_claims(const ClientSessionServices& services, const std::string& connection_id) {
  if (!services.release_claims) return;
  std::size_t released = services.release_claims(connection_id);
  if (released > 0)
    client_log().info("released terminal claims from inactive owner",
                      {kv("connection_id", connection_id), kv("released_count", released)});
}

}  // namespace

// Off-loop replies reach the client in the order they were produced.
asio::awaitable<void> forward_replies(std::shared_ptr<ClientConnection> c) {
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
asio::awaitable<void> forward_resyncs(std::shared_ptr<ClientConnection> c) {
  for (;;) {
    auto next = co_await c->resync->pop();
    if (!next) co_return;
    client_log().info("ws: client fell behind session output; dropped the backlog, requesting resync",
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
asio::awaitable<void> forward_killed_sessions(std::shared_ptr<ClientConnection> c) {
  using Kind = Broadcast<Uuid>::Received::Kind;
  for (;;) {
    auto* waiter = c->killed_sessions->waiter();
    if (!waiter) co_return;
    auto got = co_await waiter->next();
    if (!got || got->kind == Kind::closed || c->ended) co_return;
    const auto* credential = c->identity().session_credential();
    if (got->kind == Kind::lagged) {
      client_log().warn("session_killed broadcast lagged", {kv("peer", c->peer.text), kv("skipped", got->skipped)});
      if (credential && credential->session_id && c->services->credential_live &&
          !c->services->credential_live(*credential)) {
        client_log().info("ws: closing a session-credential connection - its session ended", {kv("peer", c->peer.text)});
        c->end();
        co_return;
      }
      continue;
    }
    const Uuid& id = *got->message;
    if (credential) {
      if (credential->session_id == id) {
        client_log().info("ws: closing a session-credential connection - its session ended",
                          {kv("peer", c->peer.text), kv("session_id", id.to_string())});
        c->end();
        co_return;
      }
      continue;
    }
    client_log().info("ws: broadcasting SessionKilled to client", {kv("session_id", id.to_string())});
    if (c->services->streams.killed) c->services->streams.killed(c->connection_id, id);
    (void)send_to_client(c->outbound, ServerMessage::make(server_message::SessionKilled{id}));
  }
}

// A factory share connection ends when its share changes or stops: the guest reconnects and is
// admitted by what the share covers now, or learns that it stopped. A lagging listener cannot
// tell whether its share was among the ids it lost, so it ends the connection too.
asio::awaitable<void> watch_share_changes(std::shared_ptr<ClientConnection> c) {
  using Kind = Broadcast<Uuid>::Received::Kind;
  const auto* share = c->identity().factory_share();
  if (!share) co_return;
  for (;;) {
    auto* waiter = c->share_changes->waiter();
    if (!waiter) co_return;
    auto got = co_await waiter->next();
    if (!got || got->kind == Kind::closed || c->ended) co_return;
    if (got->kind == Kind::lagged || *got->message == share->share_id) {
      client_log().info("factory share changed or stopped - closing its connection",
                        {kv("peer", c->peer.text), kv("share_id", share->share_id.to_string())});
      c->end();
      co_return;
    }
  }
}

asio::awaitable<void> liveness_tick(std::shared_ptr<ClientConnection> c) {
  auto& tick = c->tick_timer;
  const auto& times = c->services->liveness;
  for (;;) {
    tick.expires_after(times.ping_every);
    co_await tick.async_wait(asio::as_tuple(asio::use_awaitable));
    if (c->ended) co_return;
    if (c->liveness.pong_gap_exceeds(times.stale_after) && !c->stale) {
      c->stale = true;
      client_log().warn("ws: pong gap exceeds threshold - connection stale, holding (drops are TCP's job)",
                        {kv("peer", c->peer.text), kv("connection_id", c->connection_id), kv("client", c->client),
                         kv("gap_secs", whole_secs(c->liveness.pong_gap())),
                         kv("stall_secs", c->liveness.stall_secs_since_pong()), kv("attached_sessions", 0)});
    }
    if (auto* cred = c->identity().session_credential(); cred && c->services->credential_live) {
      if (!c->services->credential_live(*cred)) {
        client_log().info("ws: closing a session-credential connection - its credential is no longer live",
                          {kv("peer", c->peer.text)});
        c->end();
        co_return;
      }
    }
    if (auto* member = c->identity().member(); member && c->services->member_live && !c->services->member_live(*member)) {
      client_log().info("ws: closing a team member connection - its certificate or members entry changed",
                        {kv("peer", c->peer.text)});
      c->end();
      co_return;
    }
    if (!c->outbound.queue_control(WsFrame{WsFrame::Type::ping, {}})) {
      client_log().debug("ws: ping send failed - writer gone, dropping connection", {kv("peer", c->peer.text)});
      c->end();
      co_return;
    }
  }
}

// Claims of a client that stopped answering are given up; the connection stays.
asio::awaitable<void> claims_watch(std::shared_ptr<ClientConnection> c) {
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
asio::awaitable<void> zombie_watch(std::shared_ptr<ClientConnection> c) {
  const auto& times = c->services->liveness;
  for (;;) {
    c->zombie_timer.expires_at(c->zombie_deadline);
    co_await c->zombie_timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (c->ended) co_return;
    if (wendro::Clock::real().now_steady() < c->zombie_deadline) continue;  // re-armed meanwhile
    if (c->liveness.pong_gap_exceeds(times.stale_after)) {
      client_log().info("ws: reaping zombie connection (no sessions, no pongs)",
                        {kv("peer", c->peer.text), kv("connection_id", c->connection_id), kv("client", c->client),
                         kv("gap_secs", whole_secs(c->liveness.pong_gap()))});
      c->end();
      co_return;
    }
    c->rearm_zombie();
  }
}

// What every frame the client's pings and pongs bring.
void watch_control(const std::shared_ptr<ClientConnection>& c) {
  std::weak_ptr<ClientConnection> weak = c;
  c->ws->on_control([weak](net::WebSocket::Control kind, std::string_view payload) {
    auto conn = weak.lock();
    if (!conn || kind != net::WebSocket::Control::pong) return;
    conn->liveness.mark_pong();
    (void)conn->outbound.queue_pong(std::string(payload), wendro::Clock::real().now_steady());
    conn->rearm_claims();
    if (conn->stale) {
      conn->stale = false;
      client_log().info("ws: pong resumed - connection held through the stale window",
                        {kv("peer", conn->peer.text), kv("connection_id", conn->connection_id), kv("client", conn->client)});
    }
  });
}

}  // namespace wendro::daemon::server
