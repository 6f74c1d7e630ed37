// A pumped tunnel stream seen as a WebSocket: messages both ways, pings reaching only the
// control handler, the peer's close, the message limit, and a deadline ending a waiting read.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/error.hpp>

#include "tunnel/transport/loopback_transport.hpp"
#include "tunnel/websocket_channel.hpp"

namespace wendro::tunnel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct Fixture {
  // Declared first so that it is destroyed last: the WebSocket and its pump run on this context's
  // executor.
  asio::io_context io;
  std::optional<net::WebSocket> ws;
  StreamPair far;
  std::optional<TunnelFrameReader> reader;

  Fixture() {
    auto [ours, theirs] = memory_stream_pair(1 << 20);
    ws.emplace(tunnel_websocket(io.get_executor(), pump_tunnel(io.get_executor(), std::move(ours))));
    far = std::move(theirs);
    // Comes after far is filled: the reader is built from the stream far holds.
    reader.emplace(TunnelFrameReader{*far.recv, kLaterTunnelFrameLimit});
  }
  asio::awaitable<void> send(TunnelFrame frame) { EXPECT_TRUE(co_await write_tunnel_frame(*far.send, frame)); }
  // Errors and the stream's end both come back as nullopt, so callers check for a frame rather
  // than for the cause.
  asio::awaitable<std::optional<TunnelFrame>> receive() {
    auto frame = co_await read_tunnel_frame(*reader);
    co_return frame ? *frame : std::nullopt;
  }
  void run(std::function<asio::awaitable<void>()> body) {
    bool done = false;
    asio::co_spawn(io, body(), [&](std::exception_ptr e) {
      done = true;
      // The pump may still be waiting for frames when the body returns; stopping the loop ends the
      // run then instead of after the full 10 s. It precedes the rethrow, which leaves this
      // handler.
      io.stop();
      if (e) std::rethrow_exception(e);
    });
    io.run_for(10s);
    EXPECT_TRUE(done);
  }
};

TEST(TunnelWebSocket, MessagesPingsAndThePeersClose) {
  Fixture f;
  std::vector<std::string> controls;
  f.ws->on_control([&](net::WebSocket::Control kind, std::string_view payload) {
    controls.push_back((kind == net::WebSocket::Control::ping ? "ping:" : "other:") + std::string(payload));
  });
  f.run([&]() -> asio::awaitable<void> {
    auto hello = TunnelFrame::text("hello");
    co_await f.send(std::move(hello));
    auto [ec, first] = co_await f.ws->read();
    EXPECT_FALSE(ec);
    EXPECT_TRUE(first.text);
    EXPECT_EQ(first.data, "hello");

    auto ping = TunnelFrame::ping("p1");
    co_await f.send(std::move(ping));
    auto data = TunnelFrame::binary("\x01\x02");
    co_await f.send(std::move(data));
    // One read has to pass over the ping to reach the binary message. The control handler runs on
    // the way, so controls is already filled when the read completes.
    auto [ec2, second] = co_await f.ws->read();
    EXPECT_FALSE(ec2);
    EXPECT_FALSE(second.text);
    EXPECT_EQ(second.data, "\x01\x02") << "the ping never surfaces as a message";
    EXPECT_EQ(controls, std::vector<std::string>{"ping:p1"});
    auto pong = co_await f.receive();
    EXPECT_TRUE(pong && *pong == TunnelFrame::pong("p1"));

    EXPECT_FALSE(co_await f.ws->write_text("answer"));
    auto answer = co_await f.receive();
    EXPECT_TRUE(answer && *answer == TunnelFrame::text("answer"));

    auto close = TunnelFrame::close();
    co_await f.send(std::move(close));
    auto [ec3, none] = co_await f.ws->read();
    // A peer's close ends the read with an error, not with an empty message, and close_reason() is
    // set by then.
    EXPECT_EQ(ec3, boost::beast::websocket::error::closed);
    EXPECT_TRUE(f.ws->close_reason());
  });
}

TEST(TunnelWebSocket, AMessageOverTheLimitFailsTheRead) {
  Fixture f;
  f.ws->set_max_message(10);
  f.run([&]() -> asio::awaitable<void> {
    // Eleven bytes against a limit of ten: the smallest message that has to fail.
    auto big = TunnelFrame::binary(std::string(11, 'x'));
    co_await f.send(std::move(big));
    auto [ec, message] = co_await f.ws->read();
    EXPECT_EQ(ec, boost::beast::websocket::error::message_too_big);
  });
}

TEST(TunnelWebSocket, TheStreamsDeadlineEndsAWaitingReadAndTheDirection) {
  Fixture f;
  f.run([&]() -> asio::awaitable<void> {
    auto started = std::chrono::steady_clock::now();
    // The peer sends nothing in this test, so the deadline alone can end the read. The bounds
    // below check that it fires no earlier than 100 ms and well before the loop's own 10 s
    // ceiling.
    f.ws->stream().expires_at(started + 100ms);
    auto [ec, message] = co_await f.ws->read();
    EXPECT_TRUE(ec);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    auto close = co_await f.receive();
    EXPECT_TRUE(close && close->kind == TunnelFrameKind::close) << "the aborted socket ends its direction";
  });
}

// The stream's teardown closes the tunnel socket at once; a cancellation signalled before its
// end is reported ends it with operation_aborted, as a TCP stream's cancelled teardown does.
TEST(TunnelWebSocket, TheStreamsTeardownEndsAtOnceAndHearsACancellation) {
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "left to end");
    Fixture f;
    asio::cancellation_signal signal;
    // Unset means the handler never ran; a default error_code inside means it ran and reported
    // success.
    std::optional<net::error_code> ended;
    f.ws->stream().async_teardown(boost::beast::role_type::server,
                                  asio::bind_cancellation_slot(signal.slot(), [&](net::error_code ec) { ended = ec; }));
    // An asynchronous operation never calls its handler from inside the initiating call, so before
    // the loop runs the end is still unreported and the signal can reach it.
    if (cancelled) signal.emit(asio::cancellation_type::terminal);
    f.io.run_for(1s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, cancelled ? net::error_code(asio::error::operation_aborted) : net::error_code{}) << ended->message();
    // The signal after the end touches nothing.
    signal.emit(asio::cancellation_type::terminal);
    // A loop that ran out of work stays stopped, and the next run_for would return at once without
    // this.
    f.io.restart();
    f.io.run_for(20ms);
  }
}

}  // namespace
}  // namespace wendro::tunnel
