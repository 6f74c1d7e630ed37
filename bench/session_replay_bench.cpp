// Resuming a session whose output ring holds 4 MiB over a loopback WebSocket: the time from
// the client's `subscribe_output` with a cursor before the ring to the last replayed byte in
// its hands. The connection is the daemon's own (reader, stream task, forwarder, writer); the
// session is an agent-mode record, which is replayed whole (a terminal's replay is capped at
// 64 KiB and answered with a resync beyond it). Each iteration is a fresh connection; only the
// replay is timed.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "daemon/server/ws/client/session.hpp"
#include "daemon/session/neighbours.hpp"
#include "daemon/session/output/stream.hpp"
#include "daemon/session/session_manager.hpp"
#include "daemon/session_streams/stream_handlers.hpp"
#include "protocol/server_message/binary_frame.hpp"
#include "util/net/transports.hpp"

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;
using namespace wendro;

constexpr std::size_t kChunk = 4096;
constexpr std::size_t kRingBytes = 4u << 20;

struct Daemon {
  Daemon() : acceptor(accept_io) {
    sessions = std::make_shared<daemon::SessionManager>(std::make_shared<daemon::SessionCredentialIssuer>("b", "standalone"),
                                                        daemon::Broadcast<json::Value>("events", 64));
    daemon::session::SessionState state;
    state.info.id = Uuid::v4();
    state.info.mode = SessionMode::Sdk;
    session = std::make_shared<daemon::session::Session>(std::move(state));
    sessions->insert_session(session);
    // More than the ring keeps: it then holds its full 4 MiB.
    for (std::size_t i = 0; i < kRingBytes / kChunk + 64; ++i)
      daemon::session::publish_output_chunk(session->output(), std::string(kChunk, 'a' + static_cast<char>(i % 26)));
    auto& shared = *session->output().ring;
    std::lock_guard lock(shared.mutex);
    from_seq = shared.ring.frames.front().seq - 1;
    ring_bytes = shared.ring.total_bytes;

    auto registry = std::make_shared<daemon::session_streams::StreamRegistry>();
    auto table = std::make_shared<daemon::server::HandlerTable>();
    daemon::session_streams::add_stream_handlers(*table, sessions, registry);
    auto dispatch = std::make_shared<daemon::server::DispatchServices>();
    dispatch->daemon_version = "bench";
    dispatch->handlers = table;
    services = std::make_shared<daemon::server::ClientSessionServices>();
    services->dispatch = dispatch;
    services->streams = daemon::session_streams::connection_stream_hooks(registry, sessions);

    acceptor.open(tcp::v4());
    acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    asio::co_spawn(accept_io, accept_loop(), asio::detached);
    thread = std::thread([this] {
      auto work = asio::make_work_guard(accept_io);
      accept_io.run();
    });
  }
  ~Daemon() {
    accept_io.stop();
    thread.join();
  }

  asio::awaitable<void> accept_loop() {
    for (std::uint64_t n = 0;; ++n) {
      tcp::socket sock = co_await acceptor.async_accept(asio::use_awaitable);
      sock.set_option(tcp::no_delay(true));
      asio::co_spawn(accept_io, serve(std::move(sock), "bench-" + std::to_string(n)), asio::detached);
    }
  }
  asio::awaitable<void> serve(tcp::socket sock, std::string id) {
    auto w = std::make_shared<net::WebSocket>(net::tcp_byte_stream(std::move(sock)));
    if (co_await w->accept_from_stream()) co_return;
    daemon::HandshakeOutcome outcome{.identity = std::make_shared<daemon::ConnectionIdentity>()};
    daemon::server::ClientPeer peer{"127.0.0.1:1"};
    std::shared_ptr<const daemon::server::ClientSessionServices> svc = services;
    co_await daemon::server::serve_client(svc, w, std::move(peer), std::move(id), std::move(outcome));
  }

  std::shared_ptr<daemon::SessionManager> sessions;
  std::shared_ptr<daemon::session::Session> session;
  std::uint64_t from_seq = 0, ring_bytes = 0;
  std::shared_ptr<daemon::server::ClientSessionServices> services;
  asio::io_context accept_io;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  std::thread thread;
};

void ReplayOf4MiBRing(benchmark::State& state) {
  static Daemon d;
  const std::string request =
      R"({"type":"subscribe_output","session_id":")" + d.session->id().to_string() + R"(","from_seq":)" + std::to_string(d.from_seq) + "}";
  for (auto _ : state) {
    asio::io_context io;
    ws::stream<tcp::socket> client(io);
    client.next_layer().connect({asio::ip::make_address("127.0.0.1"), d.port});
    client.next_layer().set_option(tcp::no_delay(true));
    client.handshake("127.0.0.1", "/ws");
    client.read_message_max(64u << 20);
    beast::flat_buffer buf;

    auto started = std::chrono::steady_clock::now();
    client.write(asio::buffer(request));
    std::size_t bytes = 0;
    while (bytes < d.ring_bytes) {
      client.read(buf);
      if (!client.got_text()) {
        auto frame = decode_binary_frame(std::string_view(static_cast<const char*>(buf.data().data()), buf.size()));
        if (frame) {
          if (auto* o = std::get_if<BinaryFrame::Output>(&frame->v)) bytes += o->payload.size();
          if (auto* p = std::get_if<BinaryFrame::OutputPart>(&frame->v)) bytes += p->payload.size();
        }
      }
      buf.consume(buf.size());
    }
    auto took = std::chrono::steady_clock::now() - started;
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    beast::error_code ec;
    client.close(ws::close_code::normal, ec);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.ring_bytes));
  state.counters["ring_bytes"] = static_cast<double>(d.ring_bytes);
}
BENCHMARK(ReplayOf4MiBRing)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
