#pragma once
// What the HTTP server's parts share: serve() (daemon/server/http/server.cpp) starts the accept loop
// (daemon/server/http/accept_loop.cpp), which opens each connection and hands it to the serving
// half (daemon/server/http/connection_serving.cpp), which reads its requests and writes the router's responses.

#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/core/warn_throttle.hpp"
#include "daemon/server/http/tls/client_port_acceptor.hpp"
#include "daemon/server/http/limits.hpp"
#include "daemon/server/http/server.hpp"
#include "daemon/server/http/wire.hpp"
#include "daemon/server/http/routes/router.hpp"
#include "daemon/server/notice.hpp"
#include "daemon/server/ws/connection_slots.hpp"
#include "daemon/server/ws/socket_stream.hpp"

namespace wendro::daemon::server::http_serving {

using tcp = boost::asio::ip::tcp;

const Log& server_log();

// One client connection; every member is touched only on the connection's strand.
struct Connection {
  explicit Connection(tcp::socket s)
      : deadline(std::make_shared<Deadline>()),
        accepted(std::make_unique<SocketStream>(std::move(s), deadline)),
        socket(accepted.get()) {}
  // A descriptor accepted on another thread, taken into the unopened socket `s` by adopt(): the
  // descriptor joins the poll of the loop that serves it from that loop itself, so that the
  // accept wakes that loop only once.
  Connection(tcp::socket s, tcp protocol, int fd) : Connection(std::move(s)) {
    pending_fd = fd;
    pending_protocol = protocol;
  }
  ~Connection() { drop_pending(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // On the connection's strand, before its first use; a connection closed before it leaves the
  // socket closed.
  void adopt() {
    if (pending_fd < 0) return;
    boost::system::error_code ec;
    accepted->adopt(pending_protocol, pending_fd, ec);
    if (ec) drop_pending();
    pending_fd = -1;
  }
  // Closes the transport at once, whoever holds the stream now.
  void close() {
    drop_pending();
    if (socket) socket->close();
  }
  std::shared_ptr<Deadline> deadline;  // what the sweep reads
  std::unique_ptr<SocketStream> accepted;  // until the transport is open
  SocketStream* socket;                    // the socket under whatever stream holds it; none once it is gone
  std::optional<HttpWire> wire;
  bool busy = false;     // between a request read and its response written
  bool closing = false;  // finish the exchange in progress, then close
  int pending_fd = -1;   // accepted, not yet adopted
  tcp pending_protocol = tcp::v4();

 private:
  void drop_pending() {
    if (pending_fd >= 0) ::close(pending_fd);
    pending_fd = -1;
  }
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

struct Shared;

// A duplicate of the listening socket that the deadline sweep looks at, so that connections
// do not wait for ever on a serving loop held up by a long request while it holds the accept
// role (rescue_waiting_connections). Closed with the accepting, so that the port closes with it.
class ListenerRescue {
 public:
  ListenerRescue() = default;
  ~ListenerRescue();
  ListenerRescue(const ListenerRescue&) = delete;
  ListenerRescue& operator=(const ListenerRescue&) = delete;
  void watch(int listen_fd);
  void close();
  tcp protocol = tcp::v4();

 private:
  friend void rescue_waiting_connections(const std::shared_ptr<Shared>& shared, ServingThreads* threads);
  std::mutex mu_;
  int fd_ = -1;
  bool closed_ = false;
  bool seen_waiting_ = false;  // a connection waited at the last look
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
  ListenerRescue rescue;
  // The serving loop that holds the accept role, or that it is on its way to: the one the
  // deadline sweep's rescue passes over.
  std::atomic<unsigned> holder{0};
};

// Serves one connection's requests until it closes, the route takes it over, or a shutdown
// notice ends it.
boost::asio::awaitable<void> serve_connection(std::shared_ptr<Connection> conn, std::shared_ptr<ConnectionSlots::Slot> slot,
                                              std::shared_ptr<Shared> shared);

// Accepts on `acceptor` until it is closed or the graceful notice fires. Each connection runs on
// the serving loop with the fewest open connections (none: on a strand of the listener's io_context).
// With serving threads `acceptor` is on the first loop and the accepting moves between the loops
// (accept_loop.cpp); `ended` goes when the accepting has ended, wherever it ended.
// The threads are held by the caller of serve(), never here: the last owner of the threads
// must not be a coroutine on one of their own loops, whose end would then join its own thread.
boost::asio::awaitable<void> accept_connections(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<Shared> shared,
                                                ServingThreads* threads, std::shared_ptr<void> ended);

// From the deadline sweep: connections that have waited on the listening socket since the sweep
// before are accepted here and handed to the least busy serving loops (none without them).
void rescue_waiting_connections(const std::shared_ptr<Shared>& shared, ServingThreads* threads);

// Every slot holds a connection inside an exchange: the new one gets 503 and is closed.
boost::asio::awaitable<void> refuse_connection(std::shared_ptr<Connection> conn, HttpLimits limits);

}  // namespace wendro::daemon::server::http_serving
