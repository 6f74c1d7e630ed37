#include "daemon/server/http_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "daemon/core/logging.hpp"

namespace wendro::daemon::server {
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

namespace {

const Log& server_log() {
  static const Log log("wendro_daemon::server");
  return log;
}

// One client connection; every member is touched only on the connection's strand.
struct Connection {
  explicit Connection(tcp::socket s) : stream(std::move(s)) {}
  beast::tcp_stream stream;
  bool busy = false;     // between a request read and its response written
  bool closing = false;  // finish the exchange in progress, then close
  void close() {
    boost::system::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream.socket().close(ec);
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

asio::awaitable<void> serve_connection(tcp::socket socket, Router router, std::shared_ptr<ClientServerHandle> handle) {
  auto conn = std::make_shared<Connection>(std::move(socket));
  auto ex = conn->stream.get_executor();
  std::weak_ptr<Connection> weak = conn;
  Subscription on_graceful(handle->graceful, [weak, ex] {
    asio::post(ex, [weak] {
      if (auto c = weak.lock()) {
        c->closing = true;
        if (!c->busy) c->close();
      }
    });
  });
  Subscription on_now(handle->now, [weak, ex] {
    asio::post(ex, [weak] {
      if (auto c = weak.lock()) c->close();
    });
  });

  beast::flat_buffer buffer;
  while (!conn->closing) {
    Request req;
    auto [read_ec, n] = co_await beast::http::async_read(conn->stream, buffer, req, kTuple);
    if (read_ec) break;
    conn->busy = true;
    Response res = router.handle(req);
    if (conn->closing || handle->graceful.fired()) res.keep_alive(false);
    bool keep = res.keep_alive();
    auto [write_ec, m] = co_await beast::http::async_write(conn->stream, res, kTuple);
    conn->busy = false;
    if (write_ec || !keep) break;
  }
  conn->close();
}

}  // namespace

// Runs on a strand: handlers posted to it from notices run only while this coroutine waits.
asio::awaitable<Result<void>> serve(tcp::acceptor listener, Router router, std::shared_ptr<ClientServerHandle> handle) {
  auto ex = co_await asio::this_coro::executor;
  auto io = listener.get_executor();
  auto acceptor = std::make_shared<tcp::acceptor>(std::move(listener));
  Subscription stop_accepting(handle->graceful, [acceptor, ex] {
    asio::post(ex, [acceptor] {
      boost::system::error_code ec;
      acceptor->close(ec);
    });
  });

  while (!handle->graceful.fired()) {
    auto conn_ex = asio::make_strand(io);
    auto [ec, socket] = co_await acceptor->async_accept(conn_ex, kTuple);
    if (handle->graceful.fired()) break;
    if (ec) {
      server_log().debug("accept failed; retrying", {kv("error", ec.message())});
      asio::steady_timer pause(ex, std::chrono::milliseconds(50));
      co_await pause.async_wait(kTuple);
      continue;
    }
    handle->connection_opened();
    asio::co_spawn(conn_ex, serve_connection(std::move(socket), router, handle),
                   [handle](std::exception_ptr) { handle->connection_closed(); });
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
