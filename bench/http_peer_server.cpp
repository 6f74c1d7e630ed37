// A server of GET /health for bench/http_compare.sh: the daemon's own serving (the client
// router on its serving threads), or a minimal Boost.Beast server as the yardstick (one
// io_context run by N threads, a strand per connection, the plain asynchronous read and write
// loop). Prints the port it listens on, then serves until SIGINT or SIGTERM.
//
// usage: bench_http_peer_server ours|beast THREADS

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "daemon/server/http/server.hpp"
#include "daemon/server/serving_threads.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
namespace server = wendro::daemon::server;

namespace {

// The Beast yardstick: one connection's read, answer, read loop.
class BeastSession : public std::enable_shared_from_this<BeastSession> {
 public:
  explicit BeastSession(tcp::socket socket) : stream_(std::move(socket)) {}
  void start() { read(); }

 private:
  void read() {
    request_ = {};
    http::async_read(stream_, buffer_, request_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->stream_.socket().close();
      self->answer();
    });
  }
  void answer() {
    response_ = {};
    response_.result(request_.target() == "/health" ? http::status::ok : http::status::not_found);
    response_.version(request_.version());
    response_.set(http::field::content_type, "text/plain; charset=utf-8");
    response_.keep_alive(request_.keep_alive());
    response_.body() = "ok";
    response_.prepare_payload();
    http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec || !self->response_.keep_alive()) return self->stream_.socket().close();
      self->read();
    });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
};

void beast_accept(tcp::acceptor& acceptor, asio::io_context& io) {
  acceptor.async_accept(asio::make_strand(io), [&acceptor, &io](beast::error_code ec, tcp::socket socket) {
    if (!ec) std::make_shared<BeastSession>(std::move(socket))->start();
    if (acceptor.is_open()) beast_accept(acceptor, io);
  });
}

int usage() {
  std::fprintf(stderr, "usage: bench_http_peer_server ours|beast THREADS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  const std::string kind = argv[1];
  const unsigned threads = static_cast<unsigned>(std::max(1, std::atoi(argv[2])));
  if (kind != "ours" && kind != "beast") return usage();

  asio::io_context io;
  asio::signal_set stop(io, SIGINT, SIGTERM);
  // Ours accepts on one of its serving threads, as the daemon does.
  auto serving = kind == "ours" ? std::make_shared<server::ServingThreads>(threads) : nullptr;
  const asio::any_io_executor accept_ex = serving ? serving->next() : io.get_executor();
  tcp::acceptor acceptor(accept_ex, {asio::ip::make_address("127.0.0.1"), 0});
  std::printf("%u\n", acceptor.local_endpoint().port());
  std::fflush(stdout);

  if (kind == "beast") {
    stop.async_wait([&](beast::error_code, int) { io.stop(); });
    beast_accept(acceptor, io);
    std::vector<std::jthread> pool;
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
    io.run();
    return 0;
  }

  auto handle = std::make_shared<server::ClientServerHandle>();
  stop.async_wait([&](beast::error_code, int) { handle->request_graceful_shutdown(std::chrono::seconds(1)); });
  auto router = server::build_client_router(
      {.origins = server::allowed_origins({}), .identity_hex = "", .config = {}, .draining = {}});
  // On the main loop, which outlives the serving threads: their last owner must not be a task on
  // one of their own loops.
  asio::co_spawn(io, server::serve(std::move(acceptor), router, handle, {}, serving),
                 [&](std::exception_ptr, wendro::Result<void>) { io.stop(); });
  io.run();
  return 0;
}
