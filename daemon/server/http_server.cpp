#include "daemon/server/http_server.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/server/connection_slots.hpp"
#include "daemon/server/http_wire.hpp"
#include "daemon/server/serving_threads.hpp"
#include "daemon/server/socket_stream.hpp"
#include "daemon/server/warn_throttle.hpp"

namespace wendro::daemon::server {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

namespace {

const Log& server_log() {
  static const Log log("wendro_daemon::server");
  return log;
}

// One client connection; every member is touched only on the connection's strand.
struct Connection {
  explicit Connection(tcp::socket s)
      : deadline(std::make_shared<Deadline>()),
        accepted(std::make_unique<SocketStream>(std::move(s), deadline)),
        socket(accepted.get()) {}
  // Closes the transport at once, whoever holds the stream now.
  void close() {
    if (socket) socket->close();
  }
  std::shared_ptr<Deadline> deadline;  // what the sweep reads
  std::unique_ptr<SocketStream> accepted;  // until the transport is open
  SocketStream* socket;                    // the socket under whatever stream holds it; none once it is gone
  std::optional<HttpWire> wire;
  bool busy = false;     // between a request read and its response written
  bool closing = false;  // finish the exchange in progress, then close
};

// Subscribes a callback to a notice for as long as this object lives.
class Subscription {
 public:
  Subscription(Notice& notice, std::function<void()> fn) : notice_(notice), token_(notice.subscribe(std::move(fn))) {}
  ~Subscription() { notice_.unsubscribe(token_); }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

 private:
  Notice& notice_;
  Notice::Token token_;
};

// What every connection of one server shares.
struct Shared {
  Shared(Router r, std::shared_ptr<ClientServerHandle> h, HttpLimits l, std::shared_ptr<const ClientPortAcceptor> p)
      : router(std::move(r)),
        handle(std::move(h)),
        limits(l),
        port(p ? std::move(p) : std::make_shared<const ClientPortAcceptor>()),
        slots(l.max_connections ? l.max_connections : open_files_connection_cap()) {}
  Router router;
  std::shared_ptr<ClientServerHandle> handle;
  HttpLimits limits;
  std::shared_ptr<const ClientPortAcceptor> port;
  ConnectionSlots slots;
  WarnThrottle refusals;
};

asio::awaitable<void> serve_connection(std::shared_ptr<Connection> conn, std::shared_ptr<ConnectionSlots::Slot> slot,
                                       std::shared_ptr<Shared> shared) {
  auto ex = co_await asio::this_coro::executor;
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
      co_await wire.refuse(got.status, got.version);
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

// How often the connections' deadlines are checked: a quarter of the shortest time a client
// is allowed, so that none is kept much past its time.
std::chrono::milliseconds sweep_interval(const HttpLimits& l) {
  auto shortest = std::min({l.idle, l.header, l.write, l.linger});
  return std::clamp(shortest / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(250));
}

// Closes the connections past their deadline until `stop` is cancelled.
asio::awaitable<void> sweep_deadlines(std::shared_ptr<Shared> shared, std::shared_ptr<asio::steady_timer> stop) {
  const auto interval = sweep_interval(shared->limits);
  while (true) {
    stop->expires_after(interval);
    auto [ec] = co_await stop->async_wait(kTuple);
    if (ec) co_return;
    shared->slots.sweep();
  }
}

// Every slot holds a connection inside an exchange: the new one gets 503 and is closed.
asio::awaitable<void> refuse_connection(std::shared_ptr<Connection> conn, HttpLimits limits) {
  HttpWire wire(std::move(conn->accepted), limits);
  co_await wire.refuse(status::service_unavailable, 11, false);
  conn->socket = nullptr;
}

}  // namespace

// Runs on a strand: handlers posted to it from notices run only while this coroutine waits.
asio::awaitable<Result<void>> serve(tcp::acceptor listener, Router router, std::shared_ptr<ClientServerHandle> handle,
                                    HttpLimits limits, std::shared_ptr<ServingThreads> threads,
                                    std::shared_ptr<const ClientPortAcceptor> port) {
  auto ex = co_await asio::this_coro::executor;
  auto io = listener.get_executor();
  auto shared = std::make_shared<Shared>(std::move(router), handle, limits, std::move(port));
  auto acceptor = std::make_shared<tcp::acceptor>(std::move(listener));
  Subscription stop_accepting(handle->graceful, [acceptor, ex] {
    asio::post(ex, [acceptor] {
      boost::system::error_code ec;
      acceptor->close(ec);
    });
  });

  auto sweeping = std::make_shared<asio::steady_timer>(ex);
  asio::co_spawn(ex, sweep_deadlines(shared, sweeping), asio::detached);
  struct StopSweeping {
    std::shared_ptr<asio::steady_timer> timer;
    ~StopSweeping() { timer->cancel(); }
  } stop_sweeping{sweeping};

  while (!handle->graceful.fired()) {
    asio::any_io_executor conn_ex = threads ? threads->next() : asio::make_strand(io);
    auto [ec, socket] = co_await acceptor->async_accept(conn_ex, kTuple);
    if (handle->graceful.fired()) break;
    if (ec) {
      // Out of files: the longest-waiting connection makes room for the next accept.
      if (ec == asio::error::no_descriptors) shared->slots.free_one();
      shared->refusals.warn(server_log(), "accepting a client connection failed; retrying", kv("error", ec.message()));
      asio::steady_timer pause(ex, std::chrono::milliseconds(50));
      co_await pause.async_wait(kTuple);
      continue;
    }
    auto conn = std::make_shared<Connection>(std::move(socket));
    std::weak_ptr<Connection> weak = conn;
    auto slot = shared->slots.open(
        [weak, conn_ex] {
          asio::post(conn_ex, [weak] {
            if (auto c = weak.lock()) c->close();
          });
        },
        conn->deadline);
    handle->connection_opened();
    if (!slot) {
      shared->refusals.warn(server_log(), "refusing a client connection: every connection slot is in use",
                            kv("limit", shared->slots.cap()));
      asio::co_spawn(conn_ex, refuse_connection(std::move(conn), shared->limits), [handle](std::exception_ptr) { handle->connection_closed(); });
      continue;
    }
    asio::co_spawn(conn_ex, serve_connection(std::move(conn), slot, shared), [handle, shared, slot](std::exception_ptr) {
      shared->slots.release(*slot);
      handle->connection_closed();
    });
  }

  if (handle->open_connections() == 0) co_return Result<void>{};
  // Wait for the open connections to finish, or until the deadline closes them.
  auto wake = std::make_shared<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
  Subscription on_ended(handle->ended, [wake, ex] { asio::post(ex, [wake] { wake->cancel(); }); });
  if (auto deadline = handle->deadline()) {
    wake->expires_after(*deadline);
    co_await wake->async_wait(kTuple);
    if (!handle->ended.fired() && handle->open_connections() > 0) {
      handle->request_shutdown_now();
      wake->expires_at(asio::steady_timer::time_point::max());
      if (!handle->ended.fired()) co_await wake->async_wait(kTuple);
    }
  } else {
    co_await wake->async_wait(kTuple);
  }
  co_return Result<void>{};
}

}  // namespace wendro::daemon::server
