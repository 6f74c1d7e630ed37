#include "daemon/server/http/server_shared.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

namespace wendro::daemon::server::http_serving {
namespace asio = boost::asio;

namespace {
// How long a connection refused at the cap may still send before it is closed.
constexpr std::chrono::milliseconds kRefusalDrain{100};
// Refused connections hold no slot: those draining at once are few, so that their files stay
// well inside what the cap leaves under the open-files limit. Past this many, a refused
// connection closes at once.
constexpr int kRefusalDrainsAtOnce = 64;
std::atomic<int> refusal_drains{0};
// One refused connection counted among the draining ones while it lives.
struct DrainCount {
  DrainCount() : before(refusal_drains.fetch_add(1, std::memory_order_relaxed)) {}
  ~DrainCount() { refusal_drains.fetch_sub(1, std::memory_order_relaxed); }
  DrainCount(const DrainCount&) = delete;
  DrainCount& operator=(const DrainCount&) = delete;
  const int before;  // those draining when it came
};
}  // namespace

const Log& server_log() {
  static const Log log("wendro_daemon::server");
  return log;
}

asio::awaitable<void> serve_connection(std::shared_ptr<Connection> conn, std::shared_ptr<ConnectionSlots::Slot> slot,
                                       std::shared_ptr<Shared> shared) {
  auto ex = co_await asio::this_coro::executor;
  conn->adopt();
  auto& handle = *shared->handle;
  std::weak_ptr<Connection> weak = conn;
  Subscription on_graceful(handle.graceful, [weak, ex] {
    asio::post(ex, [weak] {
      if (auto c = weak.lock()) {
        c->closing = true;
        if (!c->busy) c->close();
      }
    });
  });
  Subscription on_now(handle.now, [weak, ex] {
    asio::post(ex, [weak] {
      if (auto c = weak.lock()) c->close();
    });
  });

  auto opened = co_await open_client_transport(*shared->port, std::move(conn->accepted), shared->limits.idle,
                                               shared->limits.header);
  if (!opened) {
    conn->socket = nullptr;
    co_return;
  }
  conn->wire.emplace(std::move(opened->stream), shared->limits);
  const std::shared_ptr<const ConnTransport> transport = std::move(opened->transport);
  auto& wire = *conn->wire;

  const BodyLimit body_limit = [&router = shared->router](const Request& head) { return router.body_limit(head); };
  bool answered = false;  // the connection ends after an answer it wrote
  while (!conn->closing) {
    slot->waiting(true);
    ReadResult got = co_await wire.read(body_limit);
    if (got.kind == ReadResult::Kind::closed) break;
    slot->waiting(false);
    if (got.kind == ReadResult::Kind::refused) {
      server_log().debug("refusing a malformed or oversized request", {kv("status", got.status), kv("reason", got.reason)});
      if (auto answer = shared->router.refusal(got.request, got.status)) co_await wire.refuse(std::move(*answer), got.version);
      else co_await wire.refuse(got.status, got.version);
      break;
    }
    conn->busy = true;
    Request& req = got.request;
    req.transport = transport;
    Response res = co_await shared->router.handle(req);
    if (res.takeover) {
      // The route owns the connection from here (a WebSocket): the stream goes with it.
      auto stream = wire.release();
      if (stream) co_await res.takeover(std::move(stream));
      conn->socket = nullptr;
      co_return;
    }
    if (conn->closing || handle.graceful.fired()) res.keep_alive = false;
    bool keep = res.keep_alive;
    auto write_ec = co_await wire.write(res, got.version, req.method == Method::head);
    conn->busy = false;
    if (write_ec || !keep) {
      answered = !write_ec;
      break;
    }
  }
  // An answer just written (a refused upgrade, say) must reach a client whose bytes behind its
  // request are still unread here, rather than the reset a plain close would send. Over TLS the
  // stream's end goes first (close_notify): a close of the socket under it would leave a client
  // that reads to the end with a truncated stream.
  if (answered && conn->socket) {
    const bool unread = wire.unread_bytes() > 0;
    // Done with its exchange: at the cap, a draining connection's slot may be taken back as an
    // idle one's is (which ends the drain).
    slot->waiting(true);
    const bool tls_closed = co_await wire.close_tls_after_answer(shared->limits.linger, SocketStream::kDrainBytes);
    if (!tls_closed) co_await conn->socket->close_after_answer(shared->limits.linger, unread);
  }
  conn->close();
}

asio::awaitable<void> refuse_connection(std::shared_ptr<Connection> conn, HttpLimits limits) {
  conn->adopt();
  SocketStream* socket = conn->socket;
  HttpWire wire(std::move(conn->accepted), limits);
  // Not held for the linger time: a full server answers each new client at once and keeps
  // nothing of it for long. The drain that keeps a reset from overtaking the answer is brief.
  Response refusal;
  refusal.status = status::service_unavailable;
  refusal.keep_alive = false;
  auto ec = co_await wire.write(refusal, 11, false);
  // Refused before a byte was read: what the client sends may be still on its way.
  if (!ec) {
    // Counted down however the drain ends, its loop torn down in the middle of it included.
    DrainCount counted;
    if (counted.before < kRefusalDrainsAtOnce)
      co_await socket->close_after_answer(std::min(limits.linger, kRefusalDrain), true);
  }
  wire.close();
  conn->socket = nullptr;
}

}  // namespace wendro::daemon::server::http_serving
