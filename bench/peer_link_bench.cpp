// The peer link on 127.0.0.1: setting one up (TCP, TLS with both raw keys, the upgrade and the
// hello), and a 64 KiB message sent to a peer and echoed back, beside the same 64 KiB echoed
// over a plain loopback TCP connection.

#include <benchmark/benchmark.h>

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "cluster/link/peer_transport.hpp"
#include "protocol/peer_message/streams.hpp"

namespace {

using namespace wendro;
using namespace wendro::cluster;
namespace asio = boost::asio;

constexpr std::size_t kPayload = 64 * 1024;

// Two transports in one process, both served by a single io thread. The work guard keeps run()
// from returning while nothing is pending, and thread is declared after io and work because it
// uses them as soon as it starts.
struct Pair {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread{[this] { io.run(); }};
  std::shared_ptr<PeerTransport> a, b;
  Uuid a_id = Uuid::v4(), b_id = Uuid::v4();
  std::uint16_t b_port = 0;
  // Guards echoed, which the benchmark thread sets and the io thread takes.
  std::mutex mutex;
  std::promise<void>* echoed = nullptr;

  Pair() {
    auto ka = *identity::generate_identity(), kb = *identity::generate_identity();
    PeerTransportEvents on_a;
    on_a.message = [this](const Uuid&, PeerMessage) {
      std::lock_guard lock(mutex);
      // The pointer is cleared as it is taken, so a further message finds null and cannot fulfil
      // the same promise twice, which would throw.
      if (echoed) std::exchange(echoed, nullptr)->set_value();
    };
    PeerTransportEvents on_b;
    on_b.message = [this](const Uuid& from, PeerMessage m) {
      // The handler returns void and cannot co_await, so the echo runs as its own coroutine, which
      // owns the message.
      asio::co_spawn(io, [this, from, m = std::move(m)]() mutable -> asio::awaitable<void> {
        (void)co_await b->send_to_peer(from, std::move(m));
      }, asio::detached);
    };
    a = *PeerTransport::create(io.get_executor(), {a_id, ka, Uuid::v4(), {}}, on_a);
    b = *PeerTransport::create(io.get_executor(), {b_id, kb, Uuid::v4(), {}}, on_b);
    // Port 0 lets the system pick a free port; dial() needs the one returned here.
    b_port = *b->start_peer_server({asio::ip::make_address("127.0.0.1"), 0});
    a->record_membership(b_id, kb.public_key(), true);
    b->record_membership(a_id, ka.public_key(), true);
  }
  // The io thread keeps running for 50 ms after both stops so that handlers they leave can finish.
  // It must be joined before the members it uses are destroyed.
  ~Pair() {
    a->stop();
    b->stop();
    work.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    io.stop();
    thread.join();
  }
  // Blocks until the dial ends, so it must not be called on the io thread, which would then wait
  // for itself.
  Result<Uuid> dial() {
    return asio::co_spawn(io, a->dial_peer(fmt::format("127.0.0.1:{}", b_port)), asio::use_future).get();
  }
};

void BM_LinkSetUp(benchmark::State& state) {
  Pair pair;
  for (auto _ : state) {
    auto linked = pair.dial();
    if (!linked) state.SkipWithError(linked.error().message().c_str());
    // Drops the link so that the next iteration dials afresh; this call is inside the timed loop.
    pair.a->disconnect_for_overload(pair.b_id);
  }
  state.SetItemsProcessed(state.iterations());
}
// Real time, because the work runs on the io thread while the measured thread mostly waits.
BENCHMARK(BM_LinkSetUp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LinkRoundTrip64KiB(benchmark::State& state) {
  Pair pair;
  if (!pair.dial()) return state.SkipWithError("no link");
  while (pair.b->linked_peers().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const PeerMessage message =
      PeerMessage::make(peer_message::ForwardedResponse{Uuid::v4(), std::string(kPayload - 100, 'x')});
  for (auto _ : state) {
    std::promise<void> done;
    {
      std::lock_guard lock(pair.mutex);
      // Set before the send, or a fast echo could find no promise and the wait below would never
      // end.
      pair.echoed = &done;
    }
    auto sent = asio::co_spawn(pair.io, pair.a->send_to_peer(pair.b_id, message), asio::use_future).get();
    if (!sent) return state.SkipWithError(sent.error().message().c_str());
    done.get_future().wait();
  }
  // Each iteration counts both directions: 2 * 65,536 = 131,072 bytes.
  state.SetBytesProcessed(state.iterations() * 2 * kPayload);
}
BENCHMARK(BM_LinkRoundTrip64KiB)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PlainTcpRoundTrip64KiB(benchmark::State& state) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::thread echo([&] {
    auto peer = acceptor.accept();
    peer.set_option(asio::ip::tcp::no_delay(true));
    std::string buf(kPayload, '\0');
    boost::system::error_code ec;
    while (!ec) {
      // Returns only with the full 64 KiB or an error, so the echo starts once the whole payload
      // is in.
      asio::read(peer, asio::buffer(buf), ec);
      if (!ec) asio::write(peer, asio::buffer(buf), ec);
    }
  });
  asio::ip::tcp::socket socket(io);
  socket.connect(acceptor.local_endpoint());
  socket.set_option(asio::ip::tcp::no_delay(true));
  std::string out(kPayload, 'x'), in(kPayload, '\0');
  for (auto _ : state) {
    asio::write(socket, asio::buffer(out));
    asio::read(socket, asio::buffer(in));
  }
  // Closing ends the echo thread's read with an error and so its loop; join() before this would
  // wait forever.
  socket.close();
  echo.join();
  state.SetBytesProcessed(state.iterations() * 2 * kPayload);
}
BENCHMARK(BM_PlainTcpRoundTrip64KiB)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
