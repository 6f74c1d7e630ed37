// Raw-key TLS under a WebSocket, against the same WebSocket over plain TCP, on loopback:
// connection set-up (TCP, TLS handshake, upgrade) per second and echo throughput by message
// size. Prints the TLS/plain ratio of each pair at the end.

#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <openssl/rand.h>

#include "util/tls/config.hpp"
#include "util/tls/stream.hpp"

namespace {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using net::ip::tcp;
using namespace wendro;

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

struct TlsSettings {
  tls::ServerChoice server;
  tls::ClientTls client;
};

TlsSettings& settings() {
  static TlsSettings made = [] {
    std::array<std::uint8_t, 32> seed{};
    RAND_bytes(seed.data(), 32);
    auto key = *tls::Ed25519Key::from_seed(seed);
    return TlsSettings{{*tls::server_tls_config(key, false, {"http/1.1"}), nullptr},
                       *tls::client_tls_config(key.public_key(), std::nullopt, {"http/1.1"})};
  }();
  return made;
}

// The two ends of one transport kind: plain TCP or raw-key TLS over it.
struct Plain {
  using Next = tcp::socket;
  static Next server(tcp::socket s) { return s; }
  static Next client(tcp::socket s) { return s; }
  static net::awaitable<boost::system::error_code> handshake(Next&) { co_return boost::system::error_code{}; }
};

struct Tls {
  using Next = tls::Stream;
  static Next server(tcp::socket s) { return Next(std::move(s), settings().server); }
  static Next client(tcp::socket s) { return Next(std::move(s), settings().client.config); }
  static net::awaitable<boost::system::error_code> handshake(Next& s) {
    auto [ec] = co_await s.async_handshake(use_tuple);
    co_return ec;
  }
};

template <class Kind>
struct Connection {
  websocket::stream<typename Kind::Next> client;
  websocket::stream<typename Kind::Next> server;
};

template <class Kind>
Connection<Kind> connect(net::io_context& io, tcp::acceptor& acceptor) {
  tcp::socket client_socket(io);
  client_socket.connect(acceptor.local_endpoint());
  tcp::socket server_socket = acceptor.accept();
  client_socket.set_option(tcp::no_delay(true));
  server_socket.set_option(tcp::no_delay(true));
  Connection<Kind> c{websocket::stream<typename Kind::Next>(Kind::client(std::move(client_socket))),
                     websocket::stream<typename Kind::Next>(Kind::server(std::move(server_socket)))};
  bool ok = true;
  net::co_spawn(io, [&]() -> net::awaitable<void> {
    if (co_await Kind::handshake(c.server.next_layer())) ok = false;
    if (auto [ec] = co_await c.server.async_accept(use_tuple); ec) ok = false;
  }, net::detached);
  net::co_spawn(io, [&]() -> net::awaitable<void> {
    if (co_await Kind::handshake(c.client.next_layer())) ok = false;
    if (auto [ec] = co_await c.client.async_handshake("localhost", "/ws", use_tuple); ec) ok = false;
  }, net::detached);
  io.run();
  io.restart();
  if (!ok) throw std::runtime_error("connection set-up failed");
  return c;
}

template <class Kind>
void BM_Connect(benchmark::State& state) {
  net::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
  for (auto _ : state) {
    auto c = connect<Kind>(io, acceptor);
    benchmark::DoNotOptimize(c);
  }
  state.SetItemsProcessed(state.iterations());
}

template <class Kind>
void BM_Echo(benchmark::State& state) {
  net::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
  auto c = connect<Kind>(io, acceptor);
  c.client.binary(true);
  c.server.binary(true);
  std::string message(static_cast<std::size_t>(state.range(0)), 'm');
  boost::beast::flat_buffer server_buffer, client_buffer;
  for (auto _ : state) {
    bool ok = true;
    net::co_spawn(io, [&]() -> net::awaitable<void> {
      server_buffer.clear();
      auto [ec, n] = co_await c.server.async_read(server_buffer, use_tuple);
      if (!ec) std::tie(ec, n) = co_await c.server.async_write(server_buffer.data(), use_tuple);
      if (ec) ok = false;
    }, net::detached);
    net::co_spawn(io, [&]() -> net::awaitable<void> {
      client_buffer.clear();
      auto [ec, n] = co_await c.client.async_write(net::buffer(message), use_tuple);
      if (!ec) std::tie(ec, n) = co_await c.client.async_read(client_buffer, use_tuple);
      if (ec) ok = false;
    }, net::detached);
    io.run();
    io.restart();
    if (!ok) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}

BENCHMARK(BM_Connect<Plain>)->Name("connect/plain");
BENCHMARK(BM_Connect<Tls>)->Name("connect/tls");
BENCHMARK(BM_Echo<Plain>)->Name("echo/plain")->Arg(64)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_Echo<Tls>)->Name("echo/tls")->Arg(64)->Arg(16 << 10)->Arg(1 << 20);

// Prints as usual and keeps each run's rate, so the ratios can follow the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // Single runs, or the median when repetitions are asked for.
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.error_occurred || !(run.run_type == Run::RT_Iteration || median)) continue;
      // Adjusted real time is per iteration, in the run's time unit.
      double per_second = benchmark::GetTimeUnitMultiplier(run.time_unit) / run.GetAdjustedRealTime();
      rates_[run.run_name.str()] = per_second;
    }
  }
  void PrintRatios() const {
    for (const auto& [name, rate] : rates_) {
      auto slash = name.find("/tls");
      if (slash == std::string::npos) continue;
      std::string plain = name.substr(0, slash) + "/plain" + name.substr(slash + 4);
      auto it = rates_.find(plain);
      if (it == rates_.end()) continue;
      std::printf("%-24s tls/plain rate ratio %.3f\n", name.c_str(), rate / it->second);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
}
