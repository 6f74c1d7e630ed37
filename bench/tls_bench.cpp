// The client port's transports on loopback, through the daemon's own server: connection set-up
// (TCP, raw-key TLS handshake, WebSocket upgrade) per second, and WebSocket echo throughput by
// message size, each over raw-key TLS beside the same over plaintext. Prints the TLS/plain ratio
// of each pair at the end. Built over ByteStream, so no TLS or WebSocket template is compiled here.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <openssl/rand.h>

#include "daemon/server/client_port_acceptor.hpp"
#include "daemon/server/http_server.hpp"
#include "daemon/server/router.hpp"
#include "daemon/server/ws_upgrade.hpp"
#include "util/net/transports.hpp"
#include "util/net/websocket.hpp"
#include "util/tls/config.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace wendro;
namespace server = wendro::daemon::server;

struct Keys {
  std::shared_ptr<const tls::ServerConfig> server;
  tls::ClientTls client;
};

Keys& keys() {
  static Keys made = [] {
    std::array<std::uint8_t, 32> seed{};
    RAND_bytes(seed.data(), 32);
    auto key = *tls::Ed25519Key::from_seed(seed);
    return Keys{*tls::server_tls_config(key, false, {"http/1.1"}),
                *tls::client_tls_config(key.public_key(), std::nullopt, {"http/1.1"})};
  }();
  return made;
}

// "/ws" answers every message with itself.
server::Handler echo_route() {
  return [](const server::Request& req, const server::Params&) -> asio::awaitable<server::Response> {
    server::Response res;
    net::WebSocket::UpgradeRequest upgrade{.target = req.target, .fields = {}};
    for (const auto& f : req.fields.list()) upgrade.fields.emplace_back(f.name, f.value);
    res.takeover = [upgrade](std::unique_ptr<net::ByteStream> stream) -> asio::awaitable<void> {
      net::WebSocket ws(std::move(stream));
      if (co_await ws.accept(upgrade, server::kMaxClientMessageBytes)) co_return;
      while (true) {
        auto [ec, message] = co_await ws.read();
        if (ec || co_await ws.write_text(message.data)) co_return;
      }
    };
    co_return res;
  };
}

// The daemon's client port on a thread of its own, serving raw-key TLS and plaintext.
class Node {
 public:
  Node() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    port_ = acceptor_.local_endpoint().port();
    auto router = server::build_client_router(
        {.origins = std::make_shared<const server::AllowedOrigins>(), .identity_hex = "", .config = nullptr,
         .draining = nullptr},
        {.ws = echo_route(), .notifications = {}, .metrics = {}, .client_download = {}, .azure_devops_plugin = {},
         .watch_api = {}});
    auto port = std::make_shared<const server::ClientPortAcceptor>(
        server::ClientPortAcceptor{.raw_key = keys().server, .certificate = nullptr, .plaintext_networks = nullptr,
                                   .in_session = false});
    asio::co_spawn(io_, server::serve(std::move(acceptor_), std::move(router), handle_, {}, nullptr, std::move(port)),
                   asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Node() {
    handle_->request_graceful_shutdown(std::chrono::milliseconds(0));
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::shared_ptr<server::ClientServerHandle> handle_ = std::make_shared<server::ClientServerHandle>();
  std::thread thread_;
};

Node& node() {
  static Node n;
  return n;
}

struct Plain {
  static constexpr bool tls = false;
};
struct Tls {
  static constexpr bool tls = true;
};

template <class Kind>
asio::awaitable<std::unique_ptr<net::WebSocket>> open_socket(std::uint16_t port) {
  auto deadline = net::ByteStream::Clock::now() + std::chrono::seconds(10);
  auto [ec, stream] = co_await net::connect_tcp("127.0.0.1", port, deadline);
  if (ec) throw std::runtime_error("connect: " + ec.message());
  if constexpr (Kind::tls) {
    auto [tls_ec, tls_stream] = co_await net::start_tls_client(std::move(stream), keys().client.config);
    if (tls_ec) throw std::runtime_error("TLS: " + tls_ec.message());
    stream = std::move(tls_stream);
  }
  stream->expires_at(std::nullopt);
  auto ws = std::make_unique<net::WebSocket>(std::move(stream));
  if (auto up = co_await ws->handshake("127.0.0.1", "/ws")) throw std::runtime_error("upgrade: " + up.message());
  co_return ws;
}

template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> out;
  std::exception_ptr failed;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(task)); },
                 [&](std::exception_ptr e) { failed = e; });
  io.run();
  io.restart();
  if (failed) std::rethrow_exception(failed);
  return std::move(*out);
}

template <class Kind>
void BM_Connect(benchmark::State& state) {
  const auto port = node().port();
  asio::io_context io;
  for (auto _ : state) {
    auto ws = run(io, open_socket<Kind>(port));
    run(io, [&]() -> asio::awaitable<bool> { co_return !(co_await ws->close(1000)); }());
  }
  state.SetItemsProcessed(state.iterations());
}

template <class Kind>
void BM_Echo(benchmark::State& state) {
  const auto port = node().port();
  asio::io_context io;
  auto ws = run(io, open_socket<Kind>(port));
  const std::string message(static_cast<std::size_t>(state.range(0)), 'm');
  for (auto _ : state) {
    bool ok = run(io, [&]() -> asio::awaitable<bool> {
      if (co_await ws->write_text(message)) co_return false;
      auto [ec, back] = co_await ws->read();
      co_return !ec && back.data.size() == message.size();
    }());
    if (!ok) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  run(io, [&]() -> asio::awaitable<bool> { co_return !(co_await ws->close(1000)); }());
  state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}

// With --benchmark_repetitions, the fastest repetition is kept beside the median: on a shared
// machine the other load only ever slows a run down.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_Connect<Plain>)->Name("connect/plain")->ComputeStatistics("min", fastest);
BENCHMARK(BM_Connect<Tls>)->Name("connect/tls")->ComputeStatistics("min", fastest);
BENCHMARK(BM_Echo<Plain>)->Name("echo/plain")->Arg(64)->Arg(16 << 10)->Arg(1 << 20)->ComputeStatistics("min", fastest);
BENCHMARK(BM_Echo<Tls>)->Name("echo/tls")->Arg(64)->Arg(16 << 10)->Arg(1 << 20)->ComputeStatistics("min", fastest);

// Prints as usual and keeps each run's rate, so the ratios can follow the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // Single runs, or the median and the fastest when repetitions are asked for.
      bool aggregate = run.run_type == Run::RT_Aggregate && (run.aggregate_name == "median" || run.aggregate_name == "min");
      if (run.error_occurred || !(run.run_type == Run::RT_Iteration || aggregate)) continue;
      // Adjusted real time is per iteration, in the run's time unit.
      double per_second = benchmark::GetTimeUnitMultiplier(run.time_unit) / run.GetAdjustedRealTime();
      std::string name = run.run_name.str();
      if (aggregate) name += " (" + run.aggregate_name + ")";
      rates_[name] = per_second;
    }
  }
  void PrintRatios() const {
    for (const auto& [name, rate] : rates_) {
      auto slash = name.find("/tls");
      if (slash == std::string::npos) continue;
      std::string plain = name.substr(0, slash) + "/plain" + name.substr(slash + 4);
      auto it = rates_.find(plain);
      if (it == rates_.end()) continue;
      std::printf("%-32s tls/plain rate ratio %.3f\n", name.c_str(), rate / it->second);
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
