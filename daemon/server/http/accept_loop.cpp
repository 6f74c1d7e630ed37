#include "daemon/server/http/server_shared.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/server/serving_threads.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::server::http_serving {
namespace asio = boost::asio;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// One accept without blocking, the descriptor left out of every loop's poll: joining the poll
// of the loop that serves it from this thread would wake that loop for the bytes already sent,
// before the connection is handed to it. Errors as the acceptor's own accept gives them.
int accept_unpolled(tcp::acceptor& acceptor, boost::system::error_code& ec) {
  for (;;) {
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      ec.clear();
      return fd;
    }
    const int err = errno;
    if (err == EINTR) continue;
    switch (err) {
      case EAGAIN:
#if EAGAIN != EWOULDBLOCK
      case EWOULDBLOCK:
#endif
        ec = asio::error::would_block;
        break;
      // A connection taken back by its peer, or a network error the new connection already
      // met: the next one may be fine.
      case ECONNABORTED:
      case EPROTO:
      case ENETDOWN:
      case ENOPROTOOPT:
      case EHOSTDOWN:
      case ENONET:
      case EHOSTUNREACH:
      case ENETUNREACH:
        ec = asio::error::connection_aborted;
        break;
      case EMFILE:
      case ENFILE:
        ec = asio::error::no_descriptors;
        break;
      case EBADF:
        ec = asio::error::bad_descriptor;
        break;
      default: ec = boost::system::error_code(err, boost::system::system_category());
    }
    return -1;
  }
}

}  // namespace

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
  // With serving threads, each connection is born on the loop that serves it, chosen once the
  // connection is there to accept: a loop chosen before the wait could be one that has become
  // busy meanwhile, while another has become free.
  if (threads) {
    // An accept that finds nothing, or a connection the peer gave up, returns at once: the
    // loop goes back to waiting rather than blocking its thread in the accept.
    boost::system::error_code mode_ec;
    acceptor->non_blocking(true, mode_ec);
    acceptor->set_option(asio::socket_base::enable_connection_aborted(true), mode_ec);
  }
  // Under a flood the loop takes what is waiting one after the other, going back to the wait
  // (which then completes at once) only every few accepts, to let its thread's other work in.
  constexpr unsigned kAcceptsPerWait = 16;
  boost::system::error_code protocol_ec;
  const tcp protocol = acceptor->local_endpoint(protocol_ec).protocol();
  bool ready = false;
  unsigned taken = 0;
  while (!handle->graceful.fired()) {
    boost::system::error_code ec;
    tcp::socket socket(io);
    std::optional<unsigned> loop;
    int accepted_fd = -1;
    if (threads) {
      if (!ready || taken >= kAcceptsPerWait) {
        taken = 0;
        auto [wait_ec] = co_await acceptor->async_wait(tcp::acceptor::wait_read, kTuple);
        ec = wait_ec;
      }
      if (!ec && !handle->graceful.fired()) {
        loop = threads->open_on_least_busy();
        accepted_fd = accept_unpolled(*acceptor, ec);
        ready = !ec;
        if (ec) {
          threads->closed(*loop);
          loop.reset();
          // Nothing waiting, or a connection taken back by its peer.
          if (ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::connection_aborted)
            continue;
        } else {
          ++taken;
        }
      }
    } else {
      auto [accept_ec, accepted] = co_await acceptor->async_accept(kTuple);
      ec = accept_ec;
      socket = std::move(accepted);
    }
    if (handle->graceful.fired()) {
      if (loop) threads->closed(*loop);
      if (accepted_fd >= 0) ::close(accepted_fd);
      break;
    }
    if (ec) {
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) break;  // closed
      // Out of files: the longest-waiting connection makes room for the next accept.
      if (ec == asio::error::no_descriptors) shared->slots.free_one();
      shared->refusals.warn(server_log(), "accepting a client connection failed; retrying", kv("error", ec.message()));
      wendro::Timer pause(ex, std::chrono::milliseconds(50));
      co_await pause.async_wait(kTuple);
      continue;
    }
    const asio::any_io_executor conn_ex = loop ? threads->at(*loop) : asio::make_strand(io);
    // The loop's count of open connections drops when the connection's serving ends.
    std::shared_ptr<void> counted;
    if (loop) counted = std::shared_ptr<void>(nullptr, [threads, i = *loop](void*) { threads->closed(i); });
    // Responses and frames go out as written; waiting for the peer's ACK would stall small ones.
    std::shared_ptr<Connection> conn;
    if (loop) {
      const int one = 1;
      if (::setsockopt(accepted_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
        server_log().debug("failed to set TCP_NODELAY on a client socket", {kv("error", std::strerror(errno))});
      conn = std::make_shared<Connection>(tcp::socket(conn_ex), protocol, accepted_fd);
    } else {
      boost::system::error_code nodelay_ec;
      socket.set_option(tcp::no_delay(true), nodelay_ec);
      if (nodelay_ec) server_log().debug("failed to set TCP_NODELAY on a client socket", {kv("error", nodelay_ec.message())});
      conn = std::make_shared<Connection>(std::move(socket));
    }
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
                   [handle, counted] { handle->connection_closed(); });
      continue;
    }
    spawn_logged(conn_ex, "http connection", serve_connection(std::move(conn), slot, shared),
                 [handle, shared, slot, counted] {
                   shared->slots.release(*slot);
                   handle->connection_closed();
                 });
  }
}

}  // namespace wendro::daemon::server::http_serving
