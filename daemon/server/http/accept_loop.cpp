#include "daemon/server/http/server_shared.hpp"

#include <unistd.h>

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

// The loop that serves a connection this loop accepted. One stays here while this loop serves
// no other it kept: the loop was waiting for it, so it is free, and the connection needs no
// hand-off to another thread, a cost that a short connection (a tool's one request) otherwise
// pays in full. Any other goes to another loop in turn, so that a burst, or a connection behind
// one this loop is still serving, is spread over the loops rather than queued behind this one.
// Only this loop's accept coroutine and its kept connections touch the count.
asio::any_io_executor another_loop(const asio::any_io_executor& here, ServingThreads& threads) {
  auto loop = threads.next();
  return loop == here ? threads.next() : loop;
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
  boost::system::error_code local_ec;
  const tcp protocol = acceptor->local_endpoint(local_ec).protocol();
  // With an accept loop on every serving loop, the connections this loop serves itself.
  const bool every_loop_accepts = threads && threads->size() > 1;
  auto kept = std::make_shared<std::size_t>(0);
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
    const bool keep = every_loop_accepts && *kept == 0;
    asio::any_io_executor conn_ex = !threads ? asio::make_strand(io)
                                    : keep   ? io
                                    : every_loop_accepts ? another_loop(io, *threads)
                                                         : threads->next();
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
    if (keep) ++*kept;
    spawn_logged(conn_ex, "http connection", serve_connection(std::move(conn), slot, shared),
                 [handle, shared, slot, kept = keep ? kept : nullptr] {
                   shared->slots.release(*slot);
                   handle->connection_closed();
                   if (kept) --*kept;
                 });
  }
}

}  // namespace wendro::daemon::server::http_serving
