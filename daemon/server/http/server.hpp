#pragma once
// The client port's HTTP/1.1 server: accepts on a bound listener, serves each connection with
// the router in its own strand, and stops through a shared handle (graceful with a deadline,
// or at once).

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "util/error.hpp"
#include "daemon/server/http/tls/client_port_acceptor.hpp"
#include "daemon/server/http/limits.hpp"
#include "daemon/server/notice.hpp"
#include "daemon/server/http/routes/router.hpp"

namespace wendro::daemon::server {

class ClientServerHandle {
 public:
  // Stops accepting, lets open exchanges finish, and closes what is still open at the deadline
  // (none: wait without limit).
  void request_graceful_shutdown(std::optional<std::chrono::milliseconds> deadline) {
    {
      std::lock_guard lock(mu_);
      deadline_ = deadline;
    }
    graceful.fire();
  }
  void request_shutdown_now() { now.fire(); }

  std::optional<std::chrono::milliseconds> deadline() const {
    std::lock_guard lock(mu_);
    return deadline_;
  }
  std::size_t open_connections() const { return open_.load(); }

  void connection_opened() { open_.fetch_add(1); }
  void connection_closed() {
    if (open_.fetch_sub(1) == 1 && graceful.fired()) ended.fire();
  }

  Notice graceful;
  Notice now;
  Notice ended;  // the last connection closed after the graceful notice

 private:
  mutable std::mutex mu_;
  std::optional<std::chrono::milliseconds> deadline_;
  std::atomic<std::size_t> open_{0};
};

class ServingThreads;

// Serves until the handle's graceful shutdown has run its course. A failed accept is retried
// after 50 ms. Each connection is held to `limits`: a client that is too slow is closed, a
// malformed or oversized request is answered 400, 413 or 431 and closed. Connections run on
// `threads`, each on one of its loops (none: each on a strand of the listener's io_context);
// the threads must outlive the serving. `port` says how a connection's transport opens (none:
// plaintext only, with no listed networks).
boost::asio::awaitable<Result<void>> serve(boost::asio::ip::tcp::acceptor acceptor, Router router,
                                           std::shared_ptr<ClientServerHandle> handle, HttpLimits limits = {},
                                           std::shared_ptr<ServingThreads> threads = nullptr,
                                           std::shared_ptr<const ClientPortAcceptor> port = nullptr);

}  // namespace wendro::daemon::server
