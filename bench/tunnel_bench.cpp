// The tunnel on loopback: 64 MiB through one QUIC stream between two endpoints (direct UDP),
// beside the same 64 MiB through raw-key TLS over TCP as the peer link carries it; and the time
// of one dial (handshake included), p50 and p99.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "tunnel/transport/quic_endpoint.hpp"
#include "util/net/transports.hpp"
#include "util/tls/config.hpp"

#if WENDRO_HAVE_QUIC
namespace {

namespace asio = boost::asio;
using namespace wendro;
using namespace boost::asio::experimental::awaitable_operators;

// 67,108,864 bytes in pieces of 262,144, exactly 256 pieces. Both senders count in whole pieces,
// so kTotal must stay a multiple of kPiece: otherwise they send more than kTotal and the received
// count can miss the equality check.
constexpr std::size_t kTotal = 64u << 20;
constexpr std::size_t kPiece = 256u << 10;

// Drives one coroutine to its end on the calling thread. The completion handler stores the value
// and stops io, because other work pending on the same context, such as a Tunnel's endpoints,
// could keep io.run() from returning. An exception from the task is rethrown in the handler and
// leaves through io.run() to the caller.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> out;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    if (e) std::rethrow_exception(e);
    out = std::move(value);
    io.stop();
  });
  // The stop() of an earlier call leaves the context stopped. Without restart() the next io.run()
  // would return at once, with out still empty.
  io.restart();
  io.run();
  return std::move(*out);
}

// Member order matters, as members are built from top to bottom: the endpoints need io, the server
// needs its key, and target asks the bound server for its addresses, since port 0 leaves the
// choice of port to the system. io is destroyed last, after the endpoints that use it.
struct Tunnel {
  asio::io_context io;
  identity::IdentityKeyPair server_key = *identity::generate_identity();
  std::shared_ptr<tunnel::Endpoint> server =
      *tunnel::bind_quic_endpoint(io.get_executor(), server_key, {{"wendro/peer/2"}, "127.0.0.1:0"});
  std::shared_ptr<tunnel::Endpoint> client =
      *tunnel::bind_quic_endpoint(io.get_executor(), *identity::generate_identity(), {{}, "127.0.0.1:0"});
  tunnel::EndpointAddr target{server_key.public_key(), std::nullopt, server->direct_addresses()};
};

// Has to run beside dial(): the handshake needs both ends at work, so awaiting one before starting
// the other would hang.
asio::awaitable<std::shared_ptr<tunnel::Connection>> accept_one(tunnel::Endpoint& endpoint) {
  auto incoming = co_await endpoint.accept();
  auto accepted = co_await incoming->accept();
  co_return *accepted;
}

// The protocol name must match the one the server endpoint was bound with.
asio::awaitable<std::shared_ptr<tunnel::Connection>> dial(Tunnel& t) {
  auto dialled = co_await t.client->connect(t.target, "wendro/peer/2");
  co_return *dialled;
}

asio::awaitable<std::size_t> drain(std::shared_ptr<tunnel::Connection> connection) {
  auto stream = co_await connection->accept_bi();
  std::vector<std::uint8_t> buffer(kPiece);
  std::size_t total = 0;
  for (;;) {
    auto n = co_await stream->recv->read_some(buffer);
    // A failed read and the end of the stream both return the count so far; the benchmark's
    // comparison with kTotal tells a full transfer from a short one.
    if (!n || *n == 0) co_return total;
    total += *n;
  }
}

// Sends kTotal bytes, then finishes the stream, which is what lets drain() see the end and return.
// A write error returns the smaller count instead.
asio::awaitable<std::size_t> pour(std::shared_ptr<tunnel::Connection> connection) {
  auto stream = co_await connection->open_bi();
  std::vector<std::uint8_t> piece(kPiece, 0x5a);
  for (std::size_t sent = 0; sent < kTotal;) {
    std::span<const std::uint8_t> rest(piece);
    while (!rest.empty()) {
      // write_some may take only part of the span. If it takes 100,000 of 262,144 bytes, rest
      // keeps the other 162,144 for the next round.
      auto n = co_await stream->send->write_some(rest);
      if (!n) co_return sent;
      rest = rest.subspan(*n);
      sent += *n;
    }
  }
  (void)co_await stream->send->finish();
  co_return kTotal;
}

asio::awaitable<std::size_t> tunnel_transfer(Tunnel& t) {
  // race on one thread: the benchmark's io_context runs on this thread alone.
  auto both = dial(t) && accept_one(*t.server);
  auto [dialled, accepted] = co_await std::move(both);
  // race on one thread: the benchmark's io_context runs on this thread alone.
  auto moving = pour(dialled) && drain(accepted);
  // Both directions run together: QUIC flow control would stall pour() if nobody read the stream.
  auto [sent, received] = co_await std::move(moving);
  co_return received;
}

// The endpoints are shared by all iterations, but each transfer dials a new connection, so the
// measured time includes a handshake.
void BM_TunnelStream64MiB(benchmark::State& state) {
  Tunnel t;
  for (auto _ : state) {
    auto received = run(t.io, tunnel_transfer(t));
    if (received != kTotal) state.SkipWithError("short transfer");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_TunnelStream64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The acceptor listens before either side starts, so the client's connect cannot come too early.
// Both lambdas capture this coroutine's locals by reference, which holds because the frame lives
// until the joined await ends.
asio::awaitable<std::size_t> tls_transfer(std::shared_ptr<const tls::ServerConfig> server_config,
                                          std::shared_ptr<const tls::ClientConfig> client_config) {
  auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::acceptor acceptor(executor, {asio::ip::make_address("127.0.0.1"), 0});
  auto port = acceptor.local_endpoint().port();
  auto serve = [&]() -> asio::awaitable<std::size_t> {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    auto tcp = net::tcp_byte_stream(std::move(socket));
    tls::ServerChoice choice{server_config, nullptr};
    auto accepted = co_await net::start_tls_server(std::move(tcp), choice);
    std::vector<std::uint8_t> buffer(kPiece);
    std::size_t total = 0;
    // Stops by count, unlike drain(), which waits for the end of the stream.
    while (total < kTotal) {
      boost::system::error_code ec;
      auto into = asio::buffer(buffer);
      // redirect_error turns a read failure into ec, so it shows up as a short count. The writes
      // in send() have no such redirect and throw instead.
      auto n = co_await accepted.stream->async_read_some(into, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      total += n;
    }
    co_return total;
  };
  auto send = [&]() -> asio::awaitable<std::size_t> {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto [ec, tcp] = co_await net::connect_tcp("127.0.0.1", port, deadline);
    auto [tec, secured] = co_await net::start_tls_client(std::move(tcp), client_config);
    std::vector<std::uint8_t> piece(kPiece, 0x5a);
    // async_write completes only once the whole piece is written, so no inner loop for partial
    // writes is needed here.
    for (std::size_t sent = 0; sent < kTotal; sent += kPiece) {
      auto out = asio::buffer(piece);
      co_await asio::async_write(*secured, out, asio::use_awaitable);
    }
    co_return kTotal;
  };
  // race on one thread: the benchmark's io_context runs on this thread alone.
  auto both = serve() && send();
  auto [received, sent] = co_await std::move(both);
  co_return received;
}

// Keys and configurations are made once; connecting and the TLS handshake fall inside each
// iteration, as the dial does in the tunnel benchmark.
void BM_TlsPeerLink64MiB(benchmark::State& state) {
  asio::io_context io;
  auto server_key = *identity::generate_identity();
  auto server_config = *tls::server_tls_config(server_key, false, {"wendro/peer/2"});
  auto client = *tls::client_tls_config(server_key.public_key(), std::nullopt, {"wendro/peer/2"});
  for (auto _ : state) {
    auto received = run(io, tls_transfer(server_config, client.config));
    if (received != kTotal) state.SkipWithError("short transfer");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_TlsPeerLink64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The time runs until both ends have the connection, and is taken before close(), so closing is
// not part of the returned value.
asio::awaitable<double> one_dial(Tunnel& t) {
  auto started = std::chrono::steady_clock::now();
  // race on one thread: the benchmark's io_context runs on this thread alone.
  auto both = dial(t) && accept_one(*t.server);
  auto [dialled, accepted] = co_await std::move(both);
  auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  dialled->close(0, "done");
  co_return took;
}

void BM_TunnelDial(benchmark::State& state) {
  Tunnel t;
  std::vector<double> times;
  for (auto _ : state) times.push_back(run(t.io, one_dial(t)));
  // The percentiles are read by position, so the times must be sorted first. With 200 samples p50
  // is index 100 and p99 is index 198, the second largest.
  std::sort(times.begin(), times.end());
  state.counters["p50_ms"] = times[times.size() / 2];
  state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
}
BENCHMARK(BM_TunnelDial)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

}  // namespace
#endif

// Stays outside the #if, so a build without QUIC still has a main, with no benchmark registered
// here.
BENCHMARK_MAIN();
