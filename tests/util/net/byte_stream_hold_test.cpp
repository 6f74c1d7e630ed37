// Holding a stream's writes: what is written meanwhile leaves in one write, in order, every
// byte of it, and a write started while a round is out never races it on the transport.
#include "util/net/byte_stream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/role.hpp>

namespace wendro::net {
namespace {
namespace asio = boost::asio;

// A transport that records each write it is given; it takes at most `most` bytes a call and
// completes on a later turn of the loop, or fails every write once `failing` is set.
class RecordingStream final : public ByteStream {
 public:
  explicit RecordingStream(asio::io_context& io) : io_(io) {}
  executor_type get_executor() override { return io_.get_executor(); }
  void expires_at(std::optional<Clock::time_point>) override {}
  void close() override {}
  std::vector<std::string> writes;
  std::size_t most = 1 << 20;
  bool failing = false;
  int in_flight = 0;
  bool overlapped = false;  // a write was started while another was out

 protected:
  void read_some(const MutableBuffers&, IoHandler handler) override {
    asio::post(io_, [h = std::move(handler)]() mutable { h(asio::error::operation_not_supported, 0); });
  }
  void write_some(const ConstBuffers& buffers, IoHandler handler) override {
    std::string taken;
    for (const auto& b : buffers) taken.append(static_cast<const char*>(b.data()), b.size());
    taken.resize(std::min(taken.size(), most));
    if (failing) taken.clear();
    writes.push_back(taken);
    if (in_flight++ > 0) overlapped = true;
    const auto ec = failing ? make_error_code(asio::error::broken_pipe) : error_code{};
    // Two turns later, so that what else runs meanwhile runs while this write is out.
    asio::post(io_, [this, h = std::move(handler), ec, n = taken.size()]() mutable {
      asio::post(io_, [this, h = std::move(h), ec, n]() mutable {
        --in_flight;
        h(ec, n);
      });
    });
  }
  void teardown(boost::beast::role_type, DoneHandler handler) override {
    torn_after = writes.size();
    if (in_flight > 0) overlapped = true;
    asio::post(io_, [h = std::move(handler)]() mutable { h(error_code{}); });
  }

 public:
  std::optional<std::size_t> torn_after;  // the writes made before the teardown

 private:
  asio::io_context& io_;
};

asio::awaitable<error_code> write_all(ByteStream& s, std::string text) {
  auto [ec, n] = co_await asio::async_write(s, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

TEST(ByteStreamHold, HeldWritesLeaveTogetherInOrderAndEveryByteOfThem) {
  for (std::size_t most : {std::size_t{1} << 20, std::size_t{4}}) {
    asio::io_context io;
    RecordingStream s(io);
    s.most = most;
    std::optional<error_code> sent;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      s.hold_writes();
      for (const char* text : {"one ", "two ", "three"}) EXPECT_FALSE(co_await write_all(s, text));
      EXPECT_TRUE(s.writes.empty()) << "nothing reaches the transport while held";
      EXPECT_EQ(s.held_bytes(), 13u);
      sent = co_await s.send_held();
      EXPECT_FALSE(s.holding_writes());
      EXPECT_FALSE(co_await write_all(s, "after"));
    }, asio::detached);
    io.run();
    ASSERT_TRUE(sent);
    EXPECT_FALSE(*sent);
    std::string joined;
    for (const auto& w : s.writes) joined += w;
    EXPECT_EQ(joined, "one two threeafter") << "with at most " << most << " bytes a call";
    if (most > 13) {
      EXPECT_EQ(s.writes, (std::vector<std::string>{"one two three", "after"})) << "one call for the round";
    }
  }
}

TEST(ByteStreamHold, AWriteMadeWhileARoundIsOutGoesInTheNextRound) {
  asio::io_context io;
  RecordingStream s(io);
  std::optional<error_code> sent;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    s.hold_writes();
    (void)co_await write_all(s, "first");
    // Started once the round's write is out, as a stream's reader answers a ping.
    asio::post(io, [&] { asio::co_spawn(io, write_all(s, "pong"), asio::detached); });
    sent = co_await s.send_held();
  }, asio::detached);
  io.run();
  ASSERT_TRUE(sent);
  EXPECT_FALSE(*sent);
  EXPECT_EQ(s.writes, (std::vector<std::string>{"first", "pong"}));
  EXPECT_FALSE(s.overlapped) << "the second write waited for the round's";
  EXPECT_FALSE(s.holding_writes());
}

TEST(ByteStreamHold, AFailedRoundDropsWhatWasHeldAndStopsHolding) {
  asio::io_context io;
  RecordingStream s(io);
  s.failing = true;
  std::optional<error_code> sent;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    s.hold_writes();
    (void)co_await write_all(s, "lost");
    sent = co_await s.send_held();
  }, asio::detached);
  io.run();
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, asio::error::broken_pipe);
  EXPECT_FALSE(s.holding_writes());
  EXPECT_EQ(s.held_bytes(), 0u);
}

// A WebSocket's close reply is written, held, just before its teardown; the holder may be
// waiting behind that close and never send its round. Whether a round is out or not, the
// teardown comes after every byte held, and a round asked for meanwhile ends with it.
TEST(ByteStreamHold, ATeardownGoesAfterEverythingHeld) {
  for (bool round_out : {false, true}) {
    asio::io_context io;
    RecordingStream s(io);
    std::optional<error_code> torn;
    std::optional<error_code> sent;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      s.hold_writes();
      (void)co_await write_all(s, "round ");
      if (round_out) asio::co_spawn(io, [&]() -> asio::awaitable<void> { sent = co_await s.send_held(); }, asio::detached);
      (void)co_await write_all(s, "close");
      auto [ec] = co_await s.async_teardown(boost::beast::role_type::server, asio::as_tuple(asio::use_awaitable));
      torn = ec;
      if (!round_out) sent = co_await s.send_held();  // the holder's, after the close
    }, asio::detached);
    io.run();
    const char* how = round_out ? "with a round out" : "with nothing out";
    ASSERT_TRUE(torn) << how;
    EXPECT_FALSE(*torn) << how;
    ASSERT_TRUE(sent) << how;
    EXPECT_FALSE(*sent) << how;
    std::string joined;
    for (const auto& w : s.writes) joined += w;
    EXPECT_EQ(joined, "round close") << how;
    EXPECT_EQ(s.torn_after, s.writes.size()) << how << ": torn down after the last write";
    EXPECT_FALSE(s.overlapped) << how;
    EXPECT_FALSE(s.holding_writes()) << how;
  }
}

// A transport whose writes complete on a loop that never runs them: each write's completion
// is destroyed with that loop, unrun.
class StalledStream final : public ByteStream {
 public:
  StalledStream(asio::io_context& io, asio::io_context& stalled) : io_(io), stalled_(stalled) {}
  executor_type get_executor() override { return io_.get_executor(); }
  void expires_at(std::optional<Clock::time_point>) override {}
  void close() override {}

 protected:
  void read_some(const MutableBuffers&, IoHandler handler) override {
    asio::post(stalled_, [h = std::move(handler)]() mutable { h(asio::error::operation_not_supported, 0); });
  }
  void write_some(const ConstBuffers&, IoHandler handler) override {
    asio::post(stalled_, [h = std::move(handler)]() mutable { h(error_code{}, 0); });
  }
  void teardown(boost::beast::role_type, DoneHandler handler) override {
    torn = true;
    h_ = std::move(handler);
  }

 public:
  bool torn = false;  // the transport's teardown was started

 private:
  asio::io_context& io_;
  asio::io_context& stalled_;
  DoneHandler h_;
};

// A loop stopped while a round is out: whoever waits for the round (and holds the stream) is
// let go with the loop, not kept by the stream it holds.
TEST(ByteStreamHold, ARoundCutByItsLoopLetsGoOfItsWaiter) {
  std::weak_ptr<StalledStream> left;
  {
    asio::io_context io;
    asio::io_context stalled;  // goes first, with the write it never ran
    auto s = std::make_shared<StalledStream>(io, stalled);
    left = s;
    bool waiting = false;
    asio::co_spawn(io, [s, &waiting]() -> asio::awaitable<void> {
      s->hold_writes();
      (void)co_await write_all(*s, "held");
      waiting = true;
      (void)co_await s->send_held();
    }, asio::detached);
    s.reset();
    io.run_for(std::chrono::milliseconds(100));  // the waiter's work keeps the loop from running out
    ASSERT_TRUE(waiting);
    EXPECT_FALSE(left.expired()) << "the waiter holds the stream while the round is out";
  }
  EXPECT_TRUE(left.expired()) << "the stream and its waiter are freed with the loops";
}

// A teardown waiting for a round of held writes that never ends: a cancellation ends it at
// once, the transport's teardown never starts, and a signal after it touches nothing.
TEST(ByteStreamHold, ACancellationEndsATeardownWaitingForItsRound) {
  asio::io_context stalled;
  asio::io_context io;
  StalledStream s(io, stalled);
  asio::cancellation_signal signal;
  std::optional<error_code> ended;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    s.hold_writes();
    (void)co_await write_all(s, "held");
    auto [ec] = co_await s.async_teardown(boost::beast::role_type::server, asio::as_tuple(asio::use_awaitable));
    ended = ec;
  }, asio::bind_cancellation_slot(signal.slot(), [](std::exception_ptr) {}));
  io.run_for(std::chrono::milliseconds(50));
  io.restart();
  ASSERT_FALSE(ended) << "the round is out";
  signal.emit(asio::cancellation_type::terminal);
  io.run_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(ended) << "the cancellation was lost";
  EXPECT_EQ(*ended, asio::error::operation_aborted);
  EXPECT_FALSE(s.torn);
  signal.emit(asio::cancellation_type::terminal);
  io.run_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(s.torn);
}

}  // namespace
}  // namespace wendro::net
