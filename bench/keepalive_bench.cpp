// Keepalive round trips over a loopback WebSocket: an authenticated daemon connection (its
// reader, dispatcher and writer) beside a bare Beast WebSocket echo server in the same run,
// each serving connections on two threads of one loop each. 1, 8 and 64 client connections, one
// client thread each, one request in flight per connection.

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "daemon/server/ws/client/session.hpp"
#include "daemon/server/ws/socket_stream.hpp"

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;
using namespace wendro;

// The stream the daemon's listener gives a connection it accepted.
std::unique_ptr<net::ByteStream> accepted_stream(tcp::socket sock) {
  return std::make_unique<daemon::server::SocketStream>(std::move(sock), std::make_shared<daemon::server::Deadline>());
}

// A listener whose connections are spread over two single-threaded loops.
class Server {
 public:
  enum class Kind { daemon, wrapped_echo, beast_echo };
  explicit Server(Kind kind) : kind_(kind), acceptor_(accept_io_) {
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    for (auto& l : loops_) l = std::make_unique<asio::io_context>(1);
    asio::co_spawn(accept_io_, accept_loop(), asio::detached);
    threads_.emplace_back([this] { accept_io_.run(); });
    for (auto& l : loops_) {
      threads_.emplace_back([io = l.get()] {
        auto work = asio::make_work_guard(*io);
        io->run();
      });
    }
  }
  ~Server() {
    accept_io_.stop();
    for (auto& l : loops_) l->stop();
    for (auto& t : threads_) t.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto& io = *loops_[turn_++ % loops_.size()];
      tcp::socket sock(io);
      co_await acceptor_.async_accept(sock, asio::use_awaitable);
      sock.set_option(tcp::no_delay(true));
      switch (kind_) {
        case Kind::daemon: asio::co_spawn(io, serve_daemon(std::move(sock)), asio::detached); break;
        case Kind::wrapped_echo: asio::co_spawn(io, serve_wrapped_echo(std::move(sock)), asio::detached); break;
        case Kind::beast_echo: asio::co_spawn(io, serve_echo(std::move(sock)), asio::detached); break;
      }
    }
  }
  asio::awaitable<void> serve_daemon(tcp::socket sock) {
    auto w = std::make_shared<net::WebSocket>(accepted_stream(std::move(sock)));
    if (co_await w->accept_from_stream()) co_return;
    static auto services = [] {
      auto s = std::make_shared<daemon::server::ClientSessionServices>();
      auto d = std::make_shared<daemon::server::DispatchServices>();
      d->daemon_version = "bench";
      s->dispatch = d;
      return s;
    }();
    daemon::HandshakeOutcome outcome{.identity = std::make_shared<daemon::ConnectionIdentity>()};
    daemon::server::ClientPeer peer{"127.0.0.1:1"};
    std::string id = "bench";
    co_await daemon::server::serve_client(services, w, std::move(peer), std::move(id), std::move(outcome));
  }
  // The echo over the daemon's own WebSocket wrapper: what the transport alone costs.
  static asio::awaitable<void> serve_wrapped_echo(tcp::socket sock) {
    net::WebSocket w(accepted_stream(std::move(sock)));
    if (co_await w.accept_from_stream()) co_return;
    for (;;) {
      auto [ec, m] = co_await w.read();
      if (ec) co_return;
      if (co_await w.write_text(m.data)) co_return;
    }
  }
  static asio::awaitable<void> serve_echo(tcp::socket sock) {
    ws::stream<tcp::socket> s(std::move(sock));
    co_await s.async_accept(asio::use_awaitable);
    beast::flat_buffer buf;
    for (;;) {
      auto [ec, n] = co_await s.async_read(buf, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      s.text(s.got_text());
      auto [wec, m] = co_await s.async_write(buf.data(), asio::as_tuple(asio::use_awaitable));
      if (wec) co_return;
      buf.consume(buf.size());
    }
  }

  Kind kind_;
  asio::io_context accept_io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::array<std::unique_ptr<asio::io_context>, 2> loops_;
  std::atomic<unsigned> turn_{0};
  std::vector<std::thread> threads_;
};

Server& server(Server::Kind kind) {
  static Server d(Server::Kind::daemon), w(Server::Kind::wrapped_echo), e(Server::Kind::beast_echo);
  return kind == Server::Kind::daemon ? d : kind == Server::Kind::wrapped_echo ? w : e;
}

void round_trips(benchmark::State& state, Server::Kind daemon) {
  asio::io_context io;
  ws::stream<tcp::socket> client(io);
  client.next_layer().connect({asio::ip::make_address("127.0.0.1"), server(daemon).port()});
  client.next_layer().set_option(tcp::no_delay(true));
  client.handshake("127.0.0.1", "/ws");
  const std::string request = R"({"type":"keepalive"})";
  beast::flat_buffer buf;
  for (auto _ : state) {
    client.write(asio::buffer(request));
    client.read(buf);
    buf.consume(buf.size());
  }
  state.counters["round_trips"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  beast::error_code ec;
  client.close(ws::close_code::normal, ec);
}

void BM_KeepaliveDaemon(benchmark::State& state) { round_trips(state, Server::Kind::daemon); }
void BM_KeepaliveWrappedEcho(benchmark::State& state) { round_trips(state, Server::Kind::wrapped_echo); }
void BM_KeepaliveBareBeast(benchmark::State& state) { round_trips(state, Server::Kind::beast_echo); }

BENCHMARK(BM_KeepaliveDaemon)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();
BENCHMARK(BM_KeepaliveWrappedEcho)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();
BENCHMARK(BM_KeepaliveBareBeast)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
