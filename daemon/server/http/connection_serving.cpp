#include "daemon/server/http/server_shared.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

namespace wendro::daemon::server::http_serving {
namespace asio = boost::asio;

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
    if (write_ec || !keep) break;
  }
  conn->close();
}

asio::awaitable<void> refuse_connection(std::shared_ptr<Connection> conn, HttpLimits limits) {
  conn->adopt();
  HttpWire wire(std::move(conn->accepted), limits);
  co_await wire.refuse(status::service_unavailable, 11, false);
  conn->socket = nullptr;
}

}  // namespace wendro::daemon::server::http_serving
