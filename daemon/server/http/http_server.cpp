#include "daemon/server/http/http_server.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/server/ws/connection_slots.hpp"
#include "daemon/server/http/http_wire.hpp"
#include "daemon/server/serving_threads.hpp"
#include "daemon/server/ws/socket_stream.hpp"
#include "daemon/core/warn_throttle.hpp"
#include "util/clock.hpp"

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
asio::awaitable<void> sweep_deadlines(std::shared_ptr<Shared> shared, std::shared_ptr<wendro::Timer> stop) {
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

// The accepted socket on `loop`, the loop that serves it. The loop is chosen once the accept has
// completed: one chosen before the wait could be the loop whose handler is busy by the time the
// connection arrives, while the next loop in turn is free.
tcp::socket serve_on(tcp::socket socket, const tcp& protocol, const asio::any_io_executor& loop) {
  if (socket.get_executor() == loop) return socket;
  boost::system::error_code ec;
  const int fd = socket.release(ec);
  tcp::socket moved(loop);
  if (!ec) moved.assign(protocol, fd, ec);
  if (ec && fd >= 0) ::close(fd);
  return moved;  // closed when the move failed: the connection then ends at its first read
}

// Accepts on `acceptor` until it is closed or the graceful notice fires. Each connection runs on
// the next serving loop in turn (none: on a strand of the listener's io_context).
// The threads are held by the caller of serve(), never here: the last owner of the threads
// must not be a coroutine on one of their own loops, whose end would then join its own thread.
asio::awaitable<void> accept_connections(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<Shared> shared,
                                         ServingThreads* threads) {
  auto ex = co_await asio::this_coro::executor;
  auto io = acceptor->get_executor();
  auto& handle = shared->handle;
  Subscription stop_accepting(handle->graceful, [acceptor, ex] {
    asio::post(ex, [acceptor] {
      boost::system::error_code ec;
      acceptor->close(ec);
    });
  });
  boost::system::error_code local_ec;
  const tcp protocol = acceptor->local_endpoint(local_ec).protocol();
  while (!handle->graceful.fired()) {
    auto [ec, accepted] = co_await acceptor->async_accept(kTuple);
    if (handle->graceful.fired()) break;
    if (ec) {
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) break;  // closed
      // Out of files: the longest-waiting connection makes room for the next accept.
      if (ec == asio::error::no_descriptors) shared->slots.free_one();
      shared->refusals.warn(server_log(), "accepting a client connection failed; retrying", kv("error", ec.message()));
      wendro::Timer pause(ex, std::chrono::milliseconds(50));
      co_await pause.async_wait(kTuple);
      continue;
    }
    asio::any_io_executor conn_ex = threads ? threads->next() : asio::make_strand(io);
    tcp::socket socket = threads ? serve_on(std::move(accepted), protocol, conn_ex) : std::move(accepted);
    // Responses and frames go out as written; waiting for the peer's ACK would stall small ones.
    boost::system::error_code nodelay_ec;
    socket.set_option(tcp::no_delay(true), nodelay_ec);
    if (nodelay_ec) server_log().debug("failed to set TCP_NODELAY on a client socket", {kv("error", nodelay_ec.message())});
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
      spawn_logged(conn_ex, "http connection refusal", refuse_connection(std::move(conn), shared->limits),
                   [handle] { handle->connection_closed(); });
      continue;
    }
    spawn_logged(conn_ex, "http connection", serve_connection(std::move(conn), slot, shared), [handle, shared, slot] {
      shared->slots.release(*slot);
      handle->connection_closed();
    });
  }
}

// One acceptor per serving loop, each on a duplicate of the listener's descriptor: they take
// from the one queue of the listening socket, so a flood of connections is accepted (and, over
// the cap, evicted or refused) by every loop at once rather than by one, and a new connection
// waits behind the flood for a fraction of the time. Without serving threads, the listener
// itself.
Result<std::vector<std::shared_ptr<tcp::acceptor>>> accept_loops(tcp::acceptor& listener,
                                                                  const std::shared_ptr<ServingThreads>& threads) {
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  if (!threads || threads->size() < 2) {
    acceptors.push_back(std::make_shared<tcp::acceptor>(std::move(listener)));
    return acceptors;
  }
  boost::system::error_code ec;
  const auto local = listener.local_endpoint(ec);
  if (ec) return failf("reading the client listener's address: {}", ec.message());
  const auto protocol = local.protocol();
  for (unsigned i = 0; i < threads->size(); ++i) {
    const int fd = ::fcntl(listener.native_handle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return failf("duplicating the client listener: {}", std::strerror(errno));
    auto acceptor = std::make_shared<tcp::acceptor>(threads->at(i));
    acceptor->assign(protocol, fd, ec);
    if (ec) {
      ::close(fd);
      return failf("duplicating the client listener: {}", ec.message());
    }
    acceptors.push_back(std::move(acceptor));
  }
  listener.close(ec);  // the duplicates keep the listening socket open
  return acceptors;
}

}  // namespace

// Runs on a strand: handlers posted to it from notices run only while this coroutine waits.
asio::awaitable<Result<void>> serve(tcp::acceptor listener, Router router, std::shared_ptr<ClientServerHandle> handle,
                                    HttpLimits limits, std::shared_ptr<ServingThreads> threads,
                                    std::shared_ptr<const ClientPortAcceptor> port) {
  auto ex = co_await asio::this_coro::executor;
  auto shared = std::make_shared<Shared>(std::move(router), handle, limits, std::move(port));
  auto acceptors = accept_loops(listener, threads);
  if (!acceptors) co_return std::unexpected(std::move(acceptors.error()));

  auto sweeping = std::make_shared<wendro::Timer>(ex);
  spawn_logged(ex, "http deadline sweep", sweep_deadlines(shared, sweeping));
  struct StopSweeping {
    std::shared_ptr<wendro::Timer> timer;
    ~StopSweeping() { timer->cancel(); }
  } stop_sweeping{sweeping};

  // Every accept loop runs until the graceful notice; this waits for the last to end. The count
  // is kept on this strand, so that the last end cannot slip between its test and the wait.
  {
    auto accepting = std::make_shared<std::size_t>(acceptors->size());
    auto all_ended = std::make_shared<wendro::Timer>(ex, Timer::time_point::max());
    for (auto& acceptor : *acceptors) {
      auto loop_ex = acceptor->get_executor();
      spawn_logged(loop_ex, "http accept loop", accept_connections(acceptor, shared, threads.get()),
                   [accepting, all_ended, ex] {
                     asio::post(ex, [accepting, all_ended] {
                       if (--*accepting == 0) all_ended->cancel();
                     });
                   });
    }
    acceptors->clear();  // each loop holds its own
    while (*accepting > 0) co_await all_ended->async_wait(kTuple);
  }

  if (handle->open_connections() == 0) co_return Result<void>{};
  // Wait for the open connections to finish, or until the deadline closes them.
  auto wake = std::make_shared<wendro::Timer>(ex, Timer::time_point::max());
  Subscription on_ended(handle->ended, [wake, ex] { asio::post(ex, [wake] { wake->cancel(); }); });
  if (auto deadline = handle->deadline()) {
    wake->expires_after(*deadline);
    co_await wake->async_wait(kTuple);
    if (!handle->ended.fired() && handle->open_connections() > 0) {
      handle->request_shutdown_now();
      wake->expires_at(Timer::time_point::max());
      if (!handle->ended.fired()) co_await wake->async_wait(kTuple);
    }
  } else {
    co_await wake->async_wait(kTuple);
  }
  co_return Result<void>{};
}

}  // namespace wendro::daemon::server
