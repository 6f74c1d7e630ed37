// The frame pump over in-memory stream halves: the first frame's small limit and the go-ahead,
// ping answers, how each side ends (a dropped socket, a close sent, a peer's close), and the
// graceful close of a connection.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tunnel/pump.hpp"
#include "tunnel/transport/loopback_transport.hpp"

namespace wendro::tunnel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Kind = TunnelFrameKind;

// Drives one test coroutine on its own io_context. The closure stays in this parameter, and so
// alive, until the loop has been destroyed, which matters because a suspended lambda coroutine
// still reaches its captures through it.
void run(std::function<asio::awaitable<void>(asio::io_context&)> body) {
  asio::io_context io;
  bool done = false;
  asio::co_spawn(io, body(io), [&](std::exception_ptr e) {
    done = true;
    if (e) std::rethrow_exception(e);
  });
  io.run_for(20s);
  EXPECT_TRUE(done) << "did not end in time";
}

// The far end of a pumped stream, spoken frame by frame.
struct Peer {
  StreamPair halves;
  // Built from the stream that halves holds, so halves has to be declared first: members
  // initialise in declaration order. The larger limit applies from the first frame here, unlike in
  // the pump.
  TunnelFrameReader reader{*halves.recv, kLaterTunnelFrameLimit};
  asio::awaitable<void> send(TunnelFrame frame) {
    auto written = co_await write_tunnel_frame(*halves.send, frame);
    EXPECT_TRUE(written);
  }
  // A failed read is recorded as a test failure and then handed on as nullopt, so a nullopt
  // without a recorded failure means the stream ended cleanly.
  asio::awaitable<std::optional<TunnelFrame>> read() {
    auto frame = co_await read_tunnel_frame(reader);
    EXPECT_TRUE(frame) << frame.error().message;
    co_return frame ? *frame : std::nullopt;
  }
};

struct Pumped {
  std::unique_ptr<TunnelSocket> socket;
  Peer peer;
};

Pumped pumped(asio::io_context& io) {
  // 1 << 20 is 1,048,576, above the 1,000,000-byte payload that one test writes in full before it
  // asks the socket for anything.
  auto [ours, theirs] = memory_stream_pair(1 << 20);
  return {pump_tunnel(io.get_executor(), std::move(ours)), Peer{std::move(theirs)}};
}

asio::awaitable<void> sleep(std::chrono::milliseconds how_long) {
  asio::steady_timer timer(co_await asio::this_coro::executor, how_long);
  co_await timer.async_wait(asio::use_awaitable);
}

TEST(TunnelPump, AFirstFrameOverTheSmallLimitEndsTheStream) {
  run([](asio::io_context& io) -> asio::awaitable<void> {
    auto p = pumped(io);
    {
      auto frame = TunnelFrame::binary(std::string(kFirstTunnelFrameLimit + 1, 'x'));
      co_await p.peer.send(std::move(frame));
    }
    auto first = co_await p.socket->next();
    EXPECT_FALSE(first);
    // EXPECT_* carries on after a failure, so the error is read only behind this check. ASSERT_*
    // would not compile here: it expands to a plain return, which a coroutine may not contain.
    if (!first) {
      EXPECT_EQ(first.error().kind, StreamError::Kind::invalid_data);
    }
    auto after = co_await p.socket->next();
    // next() has three outcomes: an error, a result holding a frame, and a result holding nothing,
    // which is the end. This tests for the third.
    EXPECT_TRUE(after && !*after) << "the end follows the error";
  });
}

TEST(TunnelPump, TheSecondAskLetsLargeFramesIn) {
  run([](asio::io_context& io) -> asio::awaitable<void> {
    auto p = pumped(io);
    {
      auto frame = TunnelFrame::text("hello");
      co_await p.peer.send(std::move(frame));
    }
    {
      auto frame = TunnelFrame::binary(std::string(1000000, 'b'));
      co_await p.peer.send(std::move(frame));
    }
    auto first = co_await p.socket->next();
    EXPECT_TRUE(first && *first && (*first)->payload == "hello");
    // Asking again is what lifts the small limit. If the pump read ahead after the first frame,
    // the large one would be judged by that limit and refused.
    auto second = co_await p.socket->next();
    EXPECT_TRUE(second && *second) << (second ? "ended" : second.error().message);
    if (second && *second) {
      EXPECT_EQ((*second)->payload.size(), 1000000u);
    }
  });
}

TEST(TunnelPump, PingsAreAnsweredBeforeTheConsumerSeesThem) {
  run([](asio::io_context& io) -> asio::awaitable<void> {
    auto p = pumped(io);
    {
      auto frame = TunnelFrame::text("first");
      co_await p.peer.send(std::move(frame));
    }
    (void)co_await p.socket->next();
    // Until the consumer asks again, nothing more is read: the ping stays unanswered.
    {
      auto frame = TunnelFrame::ping("abc");
      co_await p.peer.send(std::move(frame));
    }
    co_await sleep(50ms);
    auto ask = p.socket->next();
    auto ping = co_await std::move(ask);
    // The ping is both answered and handed over: the consumer gets it here, and the peer reads a
    // pong with the same payload below.
    EXPECT_TRUE(ping && *ping && **ping == TunnelFrame::ping("abc"));
    auto pong = co_await p.peer.read();
    EXPECT_TRUE(pong && *pong == TunnelFrame::pong("abc"));
  });
}

TEST(TunnelPump, ADroppedSocketWritesWhatIsQueuedThenCloseAndFinishes) {
  run([](asio::io_context& io) -> asio::awaitable<void> {
    auto p = pumped(io);
    for (auto text : {"one", "two", "three"}) {
      auto frame = TunnelFrame::text(text);
      auto sent = co_await p.socket->send(frame);
      EXPECT_TRUE(sent);
    }
    // Destroying the socket right after three sends leaves the pump to deliver on its own, so the
    // frames must not depend on the socket's lifetime. Order counts: the queued frames, one close,
    // then the end.
    p.socket.reset();
    for (auto text : {"one", "two", "three"}) {
      auto frame = co_await p.peer.read();
      EXPECT_TRUE(frame && frame->payload == text);
    }
    auto close = co_await p.peer.read();
    EXPECT_TRUE(close && close->kind == Kind::close);
    auto end = co_await p.peer.read();
    EXPECT_FALSE(end) << "the stream is finished after the close";
  });
}

TEST(TunnelPump, ASentCloseEndsTheDirectionAndLaterSendsFail) {
  run([](asio::io_context& io) -> asio::awaitable<void> {
    auto p = pumped(io);
    auto close = TunnelFrame::close();
    EXPECT_TRUE(co_await p.socket->send(close));
    // Eight bytes of room for an expected five, so anything written after the close would lengthen
    // the result and fail the comparison.
    std::uint8_t bytes[8];
    std::size_t got = 0;
    for (;;) {
      auto rest = std::span(bytes).subspan(got);
      auto n = co_await p.peer.halves.recv->read_some(rest);
      EXPECT_TRUE(n);
      // Zero bytes read means the sender finished the stream; the loop would not end here if the
      // close frame left the direction open.
      if (!n || *n == 0) break;
      got += *n;
    }
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + got), (std::vector<std::uint8_t>{4, 0, 0, 0, 0}));
    auto late = TunnelFrame::text("late");
    auto later = co_await p.socket->send(late);
    EXPECT_FALSE(later);
    if (!later) {
      EXPECT_EQ(later.error().message, "tunnel closed");
    }
  });
}

TEST(TunnelPump, APeersCloseIsDeliveredThenTheEnd) {
  run([](asio::io_context& io) -> asio::awaitable<void> {
    auto p = pumped(io);
    {
      auto frame = TunnelFrame::close();
      co_await p.peer.send(std::move(frame));
    }
    auto close = co_await p.socket->next();
    EXPECT_TRUE(close && *close && (*close)->kind == Kind::close);
    auto end = co_await p.socket->next();
    EXPECT_TRUE(end && !*end);
    // Only the incoming direction has ended: the peer's close does not stop this side's sends,
    // unlike a close sent by this side.
    auto still = TunnelFrame::text("still open");
    EXPECT_TRUE(co_await p.socket->send(still)) << "the outgoing side still works";
    auto frame = co_await p.peer.read();
    EXPECT_TRUE(frame && frame->payload == "still open");
  });
}

asio::awaitable<void> close_after(std::shared_ptr<Connection> connection, std::chrono::milliseconds delay) {
  co_await sleep(delay);
  connection->close(0, "bye");
}

asio::awaitable<void> hold_silently(std::shared_ptr<Connection> connection, std::chrono::milliseconds how_long) {
  co_await sleep(how_long);
  (void)connection;
}

asio::awaitable<std::shared_ptr<Connection>> accept_next(std::shared_ptr<Endpoint> endpoint) {
  auto incoming = co_await endpoint->accept();
  auto accepted = co_await incoming->accept();
  co_return *accepted;
}

TEST(TunnelPump, GracefulCloseWaitsForThePeerAtMostFiveSeconds) {
  run([](asio::io_context& io) -> asio::awaitable<void> {
    LoopbackNetwork network;
    crypto::Key32 server_id{1};
    crypto::Key32 client_id{2};
    auto server = network.bind(server_id, {"zaph/tunnel/1"});
    auto client = network.bind(client_id, {});
    for (auto peer_closes : {true, false}) {
      asio::co_spawn(io, accept_next(server), [&](std::exception_ptr, std::shared_ptr<Connection> accepted) {
        // 300 ms falls well inside the five-second limit and 6 s just beyond it, so the two rounds
        // end the wait by different causes.
        if (peer_closes) asio::co_spawn(io, close_after(accepted, 300ms), asio::detached);
        else asio::co_spawn(io, hold_silently(accepted, 6s), asio::detached);
      });
      EndpointAddr target{server_id, std::nullopt, {}};
      auto dialled = co_await client->connect(target, "zaph/tunnel/1");
      EXPECT_TRUE(dialled);
      if (!dialled) co_return;
      auto started = std::chrono::steady_clock::now();
      co_await close_tunnel_gracefully(**dialled, "done");
      auto waited = std::chrono::steady_clock::now() - started;
      // The reason tells which side ended the connection: "bye" comes from close_after, while
      // "done" is this side's own, used once the wait has run out.
      auto seen = co_await (*dialled)->closed();
      if (peer_closes) {
        EXPECT_LT(waited, 2s);
        EXPECT_EQ(seen.reason, "bye");
      } else {
        EXPECT_GE(waited, 5s);
        EXPECT_EQ(seen.reason, "done");
      }
    }
  });
}

}  // namespace
}  // namespace wendro::tunnel
