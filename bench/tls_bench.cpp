// The client port's transports on loopback, through the daemon's own server: connection set-up
// (TCP, raw-key TLS handshake, WebSocket upgrade) per second, and WebSocket echo throughput by
// message size, each over raw-key TLS beside the same over plaintext. Prints the TLS/plain ratio
// of each pair at the end. Built over ByteStream, so no TLS or WebSocket template is compiled here.
//
// Two more show what bounds the echo ratio: "seal" is the negotiated record cipher alone, one
// 16 KiB record at a time, and "records" is the TLS layer alone (two engines passing ciphertext
// in memory, no socket), so the cost of the layer beyond its cipher can be seen.
//
// The machine is shared: run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true
// so that plaintext and TLS repetitions alternate and meet the same load.
//
// On some AMD processors glibc's large copies (rep movsb) run about twenty times slower when the
// destination lies 1 to 31 bytes past a multiple of 4 KiB from the source, as between two heap
// blocks allocated one after the other. Which of the echo's copies land so depends on the heap's
// layout, not on the transport (here the client's masking copy in the TLS runs after the first,
// costing about 0.7 ms per 1 MiB echo). GLIBC_TUNABLES=glibc.cpu.x86_rep_movsb_threshold=4194304
// takes those copies off rep movsb, so that neither side pays for its layout.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gnutls/crypto.h>
#include <openssl/rand.h>

#include "daemon/server/http/tls/client_port_acceptor.hpp"
#include "daemon/server/http/server.hpp"
#include "daemon/server/http/routes/router.hpp"
#include "daemon/server/ws/connection_loop.hpp"
#include "daemon/server/ws/upgrade.hpp"
#include "util/net/transports.hpp"
#include "util/net/websocket/websocket.hpp"
#include "util/tls/config.hpp"
#include "util/tls/engine.hpp"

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
    auto keys_arg = keys().client.config;
    auto [tls_ec, tls_stream] = co_await net::start_tls_client(std::move(stream), std::move(keys_arg));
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

// A TLS 1.3 record cipher sealing one full record's plaintext at a time. The raw-key settings
// negotiate AES-128-GCM.
void BM_Seal(benchmark::State& state) {
  const auto cipher = static_cast<gnutls_cipher_algorithm_t>(state.range(0));
  std::vector<std::uint8_t> key(gnutls_cipher_get_key_size(cipher), 7);
  std::array<std::uint8_t, 12> nonce{};
  gnutls_datum_t key_datum{key.data(), static_cast<unsigned>(key.size())};
  gnutls_aead_cipher_hd_t handle = nullptr;
  if (gnutls_aead_cipher_init(&handle, cipher, &key_datum) < 0) {
    state.SkipWithError("cipher refused");
    return;
  }
  std::vector<std::uint8_t> plain(16 << 10, 'm'), sealed(plain.size() + 16);
  for (auto _ : state) {
    std::size_t out = sealed.size();
    gnutls_aead_cipher_encrypt(handle, nonce.data(), nonce.size(), nullptr, 0, 16, plain.data(), plain.size(),
                               sealed.data(), &out);
    benchmark::DoNotOptimize(sealed.data());
  }
  gnutls_aead_cipher_deinit(handle);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(plain.size()));
  state.SetLabel(gnutls_cipher_get_name(cipher));
}

// A client and a server engine joined by memory: each one's ciphertext becomes the other's input.
struct EnginePair {
  tls::detail::Transport client_side, server_side;
  std::unique_ptr<tls::detail::Engine> client, server;

  static void pass(tls::detail::Transport& from, tls::detail::Transport& to) {
    auto room = to.input_space(from.output.size());
    std::copy(from.output.begin(), from.output.end(), room.begin());
    to.commit_input(from.output.size());
    from.output.clear();
  }

  bool connect() {
    auto made_client = tls::detail::Engine::client(keys().client.config, client_side);
    auto made_server = tls::detail::Engine::server(keys().server, server_side);
    if (!made_client || !made_server) return false;
    client = std::move(*made_client);
    server = std::move(*made_server);
    for (int round = 0; round < 10 && !(client->handshake_done() && server->handshake_done()); ++round) {
      if (!client->handshake_done() && client->handshake().ec) return false;
      pass(client_side, server_side);
      if (!server->handshake_done() && server->handshake().ec) return false;
      pass(server_side, client_side);
    }
    return client->handshake_done() && server->handshake_done();
  }
};

// One message through the TLS layer and back: what the echo adds to plaintext, without sockets.
void BM_Records(benchmark::State& state) {
  EnginePair pair;
  if (!pair.connect()) {
    state.SkipWithError("handshake failed");
    return;
  }
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> message(size, 'm'), received(size);
  constexpr std::size_t kWrite = 256 << 10;  // the TLS stream's largest write
  auto send = [&](tls::detail::Engine& engine, tls::detail::Transport& from, tls::detail::Transport& to) {
    for (std::size_t at = 0; at < size; at += kWrite) {
      engine.begin_write();
      engine.write_piece(message.data() + at, std::min(size - at, kWrite));
      engine.end_write();
      EnginePair::pass(from, to);
    }
  };
  auto receive = [&](tls::detail::Engine& engine) {
    std::size_t got = 0;
    while (got < size) {
      auto step = engine.read(received.data() + got, size - got);
      if (step.ec || step.want == tls::detail::Want::input) return false;
      got += step.bytes;
    }
    return true;
  };
  for (auto _ : state) {
    send(*pair.client, pair.client_side, pair.server_side);
    bool ok = receive(*pair.server);
    send(*pair.server, pair.server_side, pair.client_side);
    if (!ok || !receive(*pair.client)) {
      state.SkipWithError("records lost");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}

// With --benchmark_repetitions, the fastest repetition is kept beside the median: on a shared
// machine the other load only ever slows a run down.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_Connect<Plain>)->Name("connect/plain")->ComputeStatistics("min", fastest);
BENCHMARK(BM_Connect<Tls>)->Name("connect/tls")->ComputeStatistics("min", fastest);
BENCHMARK(BM_Echo<Plain>)->Name("echo/plain")->Arg(64)->Arg(16 << 10)->Arg(1 << 20)->ComputeStatistics("min", fastest);
BENCHMARK(BM_Echo<Tls>)->Name("echo/tls")->Arg(64)->Arg(16 << 10)->Arg(1 << 20)->ComputeStatistics("min", fastest);
BENCHMARK(BM_Seal)->Name("seal")->Arg(GNUTLS_CIPHER_AES_256_GCM)->Arg(GNUTLS_CIPHER_AES_128_GCM)
    ->Arg(GNUTLS_CIPHER_CHACHA20_POLY1305)->ComputeStatistics("min", fastest);
BENCHMARK(BM_Records)->Name("records")->Arg(1 << 20)->ComputeStatistics("min", fastest);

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
    // Each direction of the echo gains one side's share of the layer's work (the sender seals
    // while the receiver opens): half a "records" round trip per echo.
    for (const char* kind : {"", " (median)", " (min)"}) {
      auto plain = rates_.find(std::string("echo/plain/1048576") + kind);
      auto records = rates_.find(std::string("records/1048576") + kind);
      if (plain == rates_.end() || records == rates_.end()) continue;
      double plain_time = 1 / plain->second, layer_time = 1 / records->second;
      std::printf("%-32s ratio the layer's cost allows %.3f\n", (std::string("echo/tls/1048576") + kind).c_str(),
                  plain_time / (plain_time + layer_time / 2));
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
