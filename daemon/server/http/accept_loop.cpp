#include "daemon/server/http/server_shared.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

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

namespace {

// Opens a slot for the connection and starts its serving on `conn_ex` (refused when every slot
// is in use); `counted` goes when it has ended.
void start_serving(std::shared_ptr<Connection> conn, const asio::any_io_executor& conn_ex,
                   const std::shared_ptr<Shared>& shared, std::shared_ptr<void> counted) {
  auto& handle = shared->handle;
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
    return;
  }
  spawn_logged(conn_ex, "http connection", serve_connection(std::move(conn), slot, shared),
               [handle, shared, slot, counted] {
                 shared->slots.release(*slot);
                 handle->connection_closed();
               });
}

// A connection accepted on a serving thread's behalf, served on `loop` (counted there by
// open_on_least_busy).
void admit(int fd, unsigned loop, const std::shared_ptr<Shared>& shared, ServingThreads* threads, const tcp& protocol) {
  const asio::any_io_executor conn_ex = threads->at(loop);
  // The loop's count of open connections drops when the connection's serving ends.
  std::shared_ptr<void> counted(nullptr, [threads, loop](void*) { threads->closed(loop); });
  // Responses and frames go out as written; waiting for the peer's ACK would stall small ones.
  const int one = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
    server_log().debug("failed to set TCP_NODELAY on a client socket", {kv("error", std::strerror(errno))});
  start_serving(std::make_shared<Connection>(tcp::socket(conn_ex), protocol, fd), conn_ex, shared, std::move(counted));
}

bool gave_up(const boost::system::error_code& ec) {
  // Nothing waiting, or a connection taken back by its peer.
  return ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::connection_aborted;
}

// The accept loop itself. With serving threads it runs on the loop that holds the accept role,
// `holder`: the one waiter on the listening socket, so that a connection wakes one loop and no
// other thread, and a connection the holder is the least busy loop for is served where it was
// accepted, with no hand-over to another thread on its path. One that goes to a less busy loop
// takes the role with it, behind it in that loop's queue: the role stays with a least busy
// loop. A holder held up by a long request is covered by the deadline sweep
// (rescue_waiting_connections). `role` is held by whichever loop holds the role: the accepting
// ends when the last copy goes.
asio::awaitable<void> accept_on(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<Shared> shared,
                                ServingThreads* threads, unsigned holder, tcp protocol, bool ready,
                                std::shared_ptr<void> role);

// The listening descriptor on its way to the next holder: closed if the loop it goes to is
// torn down before taking it, so that the port does not stay open with nobody accepting, and
// at a graceful stop that comes while it waits there (that loop may be held up by a long
// request), with the sweep's duplicate, as the holder's own listener would be.
class ListenerInFlight {
 public:
  ListenerInFlight(int fd, const std::shared_ptr<Shared>& shared) : held_(std::make_shared<Held>()) {
    held_->fd = fd;
    stop_ = std::make_unique<Subscription>(shared->handle->graceful,
                                           [held = held_, weak = std::weak_ptr<Shared>(shared)] {
                                             if (auto s = weak.lock()) s->rescue.close();
                                             held->close();
                                           });
  }
  ListenerInFlight(ListenerInFlight&&) noexcept = default;
  ListenerInFlight& operator=(ListenerInFlight&&) = delete;
  ~ListenerInFlight() {
    stop_.reset();
    if (held_) held_->close();
  }
  // The descriptor, or -1 when a stop has closed it; from here the holder's own stop covers it.
  int release() {
    stop_.reset();
    std::lock_guard lock(held_->mu);
    return std::exchange(held_->fd, -1);
  }

 private:
  // Shared with the stop's callback, which may run on another thread.
  struct Held {
    std::mutex mu;
    int fd = -1;
    void close() {
      std::lock_guard lock(mu);
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  };
  std::shared_ptr<Held> held_;
  std::unique_ptr<Subscription> stop_;
};

// Takes the role handed over on `holder`'s loop: the listening descriptor joins this loop's poll.
asio::awaitable<void> take_accept_role(ListenerInFlight listener, std::shared_ptr<Shared> shared,
                                       ServingThreads* threads, unsigned holder, tcp protocol,
                                       std::shared_ptr<void> role) {
  auto acceptor = std::make_shared<tcp::acceptor>(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  const int listen_fd = listener.release();
  if (listen_fd < 0) co_return;  // closed by a graceful stop on its way here
  acceptor->assign(protocol, listen_fd, ec);
  if (ec) {
    // Nobody accepts from here: the sweep's duplicate closes too, so that the port closes
    // rather than queueing clients nobody serves.
    ::close(listen_fd);
    shared->rescue.close();
    server_log().error("taking the client listener onto a serving loop failed: no more connections are accepted",
                       {kv("error", ec.message())});
    co_return;
  }
  // Connections may already wait behind the one that came with the role.
  co_await accept_on(std::move(acceptor), std::move(shared), threads, holder, protocol, true, std::move(role));
}

asio::awaitable<void> accept_on(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<Shared> shared,
                                ServingThreads* threads, unsigned holder, tcp protocol, bool ready,
                                std::shared_ptr<void> role) {
  auto ex = co_await asio::this_coro::executor;
  auto io = acceptor->get_executor();
  auto& handle = shared->handle;
  // Held weakly: the notice runs its subscribers one after another on the stopping thread, and
  // meanwhile the accepting may end and the server finish: its state gone, there is nothing
  // left to close (the rescue closed with it) and the serving loops may be gone too.
  Subscription stop_accepting(handle->graceful, [acceptor, ex, weak = std::weak_ptr<Shared>(shared)] {
    auto held = weak.lock();
    if (!held) return;
    held->rescue.close();
    asio::post(ex, [acceptor] {
      boost::system::error_code ec;
      acceptor->close(ec);
    });
  });
  // Under a flood the loop takes what is waiting one after the other, going back to the wait
  // (which then completes at once) only every few accepts, to let its thread's other work in.
  constexpr unsigned kAcceptsPerWait = 16;
  unsigned taken = 0;
  shared->holder.store(holder, std::memory_order_relaxed);
  while (!handle->graceful.fired()) {
    boost::system::error_code ec;
    if (!threads) {
      auto [accept_ec, socket] = co_await acceptor->async_accept(kTuple);
      if (handle->graceful.fired()) break;
      if (!accept_ec) {
        boost::system::error_code nodelay_ec;
        socket.set_option(tcp::no_delay(true), nodelay_ec);
        if (nodelay_ec) server_log().debug("failed to set TCP_NODELAY on a client socket", {kv("error", nodelay_ec.message())});
        const asio::any_io_executor conn_ex = asio::make_strand(io);
        start_serving(std::make_shared<Connection>(std::move(socket)), conn_ex, shared, nullptr);
        continue;
      }
      ec = accept_ec;
    } else {
      if (!ready || taken >= kAcceptsPerWait) {
        taken = 0;
        auto [wait_ec] = co_await acceptor->async_wait(tcp::acceptor::wait_read, kTuple);
        ec = wait_ec;
      }
      if (handle->graceful.fired()) break;
      if (!ec) {
        // Chosen once the connection is there to accept: a loop chosen before the wait could
        // be one that has become busy meanwhile, while another has become free.
        const unsigned loop = threads->open_on_least_busy(holder);
        const int fd = accept_unpolled(*acceptor, ec);
        ready = !ec;
        if (ec) {
          threads->closed(loop);
          if (gave_up(ec)) continue;
        } else {
          ++taken;
          if (handle->graceful.fired()) {
            threads->closed(loop);
            ::close(fd);
            break;
          }
          admit(fd, loop, shared, threads, protocol);
          if (loop == holder) continue;
          // The role goes where the connection went, behind it on that loop's queue.
          boost::system::error_code release_ec;
          const int listen_fd = acceptor->release(release_ec);
          if (listen_fd >= 0) {
            shared->holder.store(loop, std::memory_order_relaxed);
            spawn_logged(threads->at(loop), "http accept loop",
                         take_accept_role(ListenerInFlight(listen_fd, shared), shared, threads, loop, protocol, std::move(role)));
            co_return;
          }
          server_log().debug("keeping the accept role: releasing the client listener failed",
                             {kv("error", release_ec.message())});
          continue;
        }
      }
    }
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) break;  // closed
    // Out of files: the longest-waiting connection makes room for the next accept.
    if (ec == asio::error::no_descriptors) shared->slots.free_one();
    shared->refusals.warn(server_log(), "accepting a client connection failed; retrying", kv("error", ec.message()));
    wendro::Timer pause(ex, std::chrono::milliseconds(50));
    co_await pause.async_wait(kTuple);
  }
}

}  // namespace

ListenerRescue::~ListenerRescue() { close(); }

void ListenerRescue::watch(int listen_fd) {
  const int fd = ::fcntl(listen_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    server_log().warn("duplicating the client listener for the deadline sweep failed",
                      {kv("error", std::strerror(errno))});
    return;
  }
  std::lock_guard lock(mu_);
  if (closed_) {
    ::close(fd);
    return;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

void ListenerRescue::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void rescue_waiting_connections(const std::shared_ptr<Shared>& shared, ServingThreads* threads) {
  if (!threads) return;
  auto& rescue = shared->rescue;
  std::lock_guard lock(rescue.mu_);
  if (rescue.fd_ < 0) return;
  pollfd waiting{.fd = rescue.fd_, .events = POLLIN, .revents = 0};
  if (::poll(&waiting, 1, 0) != 1 || !(waiting.revents & POLLIN)) {
    rescue.seen_waiting_ = false;
    return;
  }
  // A connection that waits at two sweeps in a row waits on a holder that has not turned its
  // loop since: what waits now is accepted here and handed to the least busy loops.
  if (!rescue.seen_waiting_) {
    rescue.seen_waiting_ = true;
    return;
  }
  rescue.seen_waiting_ = false;
  if (shared->handle->graceful.fired()) return;
  const tcp protocol = rescue.protocol;
  // Not to the holder, which is what keeps them waiting, however few connections it serves.
  const unsigned held_up = shared->holder.load(std::memory_order_relaxed);
  for (unsigned i = 0; i < 16; ++i) {
    const unsigned loop = threads->open_on_least_busy_except(held_up);
    const int fd = ::accept4(rescue.fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      threads->closed(loop);
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    admit(fd, loop, shared, threads, protocol);
  }
}

asio::awaitable<void> accept_connections(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<Shared> shared,
                                         ServingThreads* threads, std::shared_ptr<void> ended) {
  boost::system::error_code protocol_ec;
  const tcp protocol = acceptor->local_endpoint(protocol_ec).protocol();
  if (threads) {
    // An accept that finds nothing, or a connection the peer gave up, returns at once: the
    // loop goes back to waiting rather than blocking its thread in the accept. The mode is
    // the listening socket's own, kept whichever loop holds it.
    boost::system::error_code mode_ec;
    acceptor->non_blocking(true, mode_ec);
    acceptor->set_option(asio::socket_base::enable_connection_aborted(true), mode_ec);
    shared->rescue.protocol = protocol;
    shared->rescue.watch(acceptor->native_handle());
  }
  co_await accept_on(std::move(acceptor), std::move(shared), threads, 0, protocol, false, std::move(ended));
}

}  // namespace wendro::daemon::server::http_serving
