// Keepalive round trips over a loopback WebSocket: an authenticated daemon connection (its
// reader, dispatcher and writer) beside a bare Beast WebSocket echo server in the same run,
// each serving connections on two threads of one loop each. 1, 8 and 64 client connections, one
// client thread each, one request in flight per connection. Besides the rate, each run reports
// the CPU time its server's loop threads spent per round trip (server_us) and the part of it
// spent in the kernel (server_kernel_us).

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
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

// CPU time a set of threads has used: the scheduler's exact run time, and the user and kernel
// clock ticks that split it (charged a tick at a time, so only their ratio is used, and a run
// needs a second or more for the split to mean much).
struct ThreadsCpu {
  double run_ns = 0;
  double user_ticks = 0;
  double kernel_ticks = 0;
};

void add_thread_cpu(pid_t tid, ThreadsCpu& sum) {
  const std::string dir = "/proc/self/task/" + std::to_string(tid);
  double run_ns = 0;
  std::ifstream(dir + "/schedstat") >> run_ns;
  std::string line;
  std::getline(std::ifstream(dir + "/stat"), line);
  // The fields after the command name (which may hold spaces) start at the state, field 3;
  // utime and stime are fields 14 and 15.
  std::istringstream fields(line.substr(line.rfind(')') + 1));
  std::string skipped;
  for (int field = 3; field <= 13; ++field) fields >> skipped;
  double user = 0, kernel = 0;
  fields >> user >> kernel;
  sum.run_ns += run_ns;
  sum.user_ticks += user;
  sum.kernel_ticks += kernel;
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
    // Each server's loop threads carry its name, so that a profile can be cut to one server's
    // threads (perf report --comm srv-daemon).
    const char* name = kind == Kind::daemon ? "srv-daemon" : kind == Kind::wrapped_echo ? "srv-wrapped" : "srv-beast";
    for (std::size_t i = 0; i < loops_.size(); ++i) {
      threads_.emplace_back([io = loops_[i].get(), name, tid = &loop_tids_[i]] {
        ::pthread_setname_np(::pthread_self(), name);
        tid->store(::gettid());
        auto work = asio::make_work_guard(*io);
        io->run();
      });
    }
    for (auto& tid : loop_tids_) {
      while (tid.load() == 0) std::this_thread::yield();
    }
  }
  ~Server() {
    accept_io_.stop();
    for (auto& l : loops_) l->stop();
    for (auto& t : threads_) t.join();
  }
  std::uint16_t port() const { return port_; }
  ThreadsCpu loops_cpu() const {
    ThreadsCpu sum;
    for (const auto& tid : loop_tids_) add_thread_cpu(tid.load(), sum);
    return sum;
  }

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
  std::array<std::atomic<pid_t>, 2> loop_tids_{};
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
  // The first client thread reads the server's CPU time around the run: every client thread
  // starts and ends its loop at a barrier, and each runs the same number of round trips.
  const bool first = state.thread_index() == 0;
  ThreadsCpu before;
  if (first) before = server(daemon).loops_cpu();
  for (auto _ : state) {
    client.write(asio::buffer(request));
    client.read(buf);
    buf.consume(buf.size());
  }
  state.counters["round_trips"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  if (first && state.iterations() > 0) {
    const ThreadsCpu after = server(daemon).loops_cpu();
    const double rounds = static_cast<double>(state.iterations()) * state.threads();
    const double us = (after.run_ns - before.run_ns) / 1e3 / rounds;
    const double user = after.user_ticks - before.user_ticks, kernel = after.kernel_ticks - before.kernel_ticks;
    state.counters["server_us"] = us;
    state.counters["server_kernel_us"] = user + kernel > 0 ? us * kernel / (user + kernel) : 0;
  }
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
