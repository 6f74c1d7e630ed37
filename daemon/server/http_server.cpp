#include "daemon/server/http_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "daemon/core/logging.hpp"

namespace wendro::daemon::server {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

namespace {

const Log& server_log() {
  static const Log log("wendro_daemon::server");
  return log;
}

Method method_of(http::verb verb) {
  switch (verb) {
    case http::verb::get: return Method::get;
    case http::verb::head: return Method::head;
    case http::verb::post: return Method::post;
    case http::verb::put: return Method::put;
    case http::verb::patch: return Method::patch;
    case http::verb::delete_: return Method::delete_;
    case http::verb::options: return Method::options;
    default: return Method::other;
  }
}

Request request_of(http::request<http::string_body>&& wire) {
  Request req;
  req.method = method_of(wire.method());
  req.target = std::string(wire.target());
  req.keep_alive = wire.keep_alive();
  for (const auto& field : wire) req.fields.add(std::string(field.name_string()), std::string(field.value()));
  req.body = std::move(wire.body());
  return req;
}

template <class Body>
void put_header(http::response<Body>& out, const Response& res) {
  for (const auto& f : res.fields.list()) out.insert(f.name, f.value);
  out.keep_alive(res.keep_alive);
}

// The pieces of a streamed body, each one chunk.
class ChunkWriter final : public BodyWriter {
 public:
  explicit ChunkWriter(beast::tcp_stream& stream) : stream_(stream) {}
  asio::awaitable<Result<void>> write(std::string_view piece) override {
    if (piece.empty()) co_return Result<void>{};  // an empty chunk would end the body
    auto chunk = http::make_chunk(asio::buffer(piece.data(), piece.size()));
    auto [ec, n] = co_await asio::async_write(stream_, chunk, kTuple);
    (void)n;
    if (ec) co_return fail(ec.message());
    co_return Result<void>{};
  }

 private:
  beast::tcp_stream& stream_;
};

// Writes `res` in the request's HTTP version; a streamed body goes chunked (HEAD: the header
// alone). A stream that fails ends the connection.
asio::awaitable<error_code> write_response(beast::tcp_stream& stream, Response& res, unsigned version, bool head) {
  if (!res.stream) {
    http::response<http::string_body> out{static_cast<http::status>(res.status), version};
    put_header(out, res);
    out.body() = std::move(res.body);
    if (res.head_length) out.content_length(*res.head_length);
    else out.prepare_payload();
    auto [ec, n] = co_await http::async_write(stream, out, kTuple);
    (void)n;
    co_return ec;
  }
  http::response<http::empty_body> out{static_cast<http::status>(res.status), version};
  put_header(out, res);
  out.chunked(true);
  http::response_serializer<http::empty_body> header{out};
  auto [hec, hn] = co_await http::async_write_header(stream, header, kTuple);
  (void)hn;
  if (hec || head) co_return hec;
  ChunkWriter writer(stream);
  if (auto streamed = co_await res.stream(writer); !streamed) {
    server_log().debug("a streamed response ended early", {kv("error", streamed.error().to_string())});
    co_return asio::error::connection_aborted;
  }
  auto [lec, ln] = co_await asio::async_write(stream, http::make_chunk_last(), kTuple);
  (void)ln;
  co_return lec;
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
    http::request<http::string_body> wire;
    auto [read_ec, n] = co_await http::async_read(conn->stream, buffer, wire, kTuple);
    if (read_ec) break;
    conn->busy = true;
    const unsigned version = wire.version();
    Request req = request_of(std::move(wire));
    Response res = co_await router.handle(req);
    if (conn->closing || handle->graceful.fired()) res.keep_alive = false;
    bool keep = res.keep_alive;
    error_code write_ec = co_await write_response(conn->stream, res, version, req.method == Method::head);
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
