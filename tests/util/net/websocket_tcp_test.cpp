// A WebSocket over an untimed TCP stream reads and writes the socket itself; held writes and a
// deadline still belong to the stream: held frames stay off the wire until their round is sent,
// and a read under a deadline ends when it passes.
#include "util/net/websocket/websocket.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/net/transports.hpp"

namespace wendro::net {
namespace {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A connected pair over loopback: the server's side accepted as a WebSocket, the client's
// through its handshake.
struct Pair {
  asio::io_context io;
  std::unique_ptr<WebSocket> server, client;

  Pair() {
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      auto socket = co_await acceptor.async_accept(asio::use_awaitable);
      server = std::make_unique<WebSocket>(tcp_byte_stream(std::move(socket)));
      EXPECT_FALSE(co_await server->accept_from_stream());
    }, asio::detached);
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      tcp::socket socket(io);
      const tcp::endpoint server_end{asio::ip::make_address("127.0.0.1"), port};
      co_await socket.async_connect(server_end, asio::use_awaitable);
      auto ws = std::make_unique<WebSocket>(tcp_byte_stream(std::move(socket)));
      const std::string host = "127.0.0.1:" + std::to_string(port);
      EXPECT_FALSE(co_await ws->handshake(host, "/"));
      client = std::move(ws);
    }, asio::detached);
    io.run_for(10s);
    io.restart();
  }
};

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

TEST(WebSocketOverTcp, HeldFramesStayOffTheWireUntilTheirRoundThenGoInOrder) {
  Pair p;
  ASSERT_TRUE(p.server && p.client);
  std::vector<std::string> got;
  std::size_t held_on_wire = 0;
  asio::co_spawn(p.io, [&]() -> asio::awaitable<void> {
    p.server->stream().hold_writes();
    EXPECT_FALSE(co_await p.server->write_text("one"));
    EXPECT_FALSE(co_await p.server->write_text("two"));
    co_await pause(100ms);
    held_on_wire = p.server->stream().held_bytes();
    EXPECT_FALSE(co_await p.server->stream().send_held());
    EXPECT_FALSE(co_await p.server->write_text("three"));  // no longer held
  }, asio::detached);
  asio::co_spawn(p.io, [&]() -> asio::awaitable<void> {
    // Whatever arrives before the round is sent would be read here first.
    while (got.size() < 3) {
      auto [ec, message] = co_await p.client->read();
      if (ec) co_return;
      if (got.empty() && held_on_wire == 0) got.push_back("before the round: " + message.data);
      else got.push_back(message.data);
    }
  }, asio::detached);
  p.io.run_for(5s);
  EXPECT_GT(held_on_wire, 0u) << "the held frames were kept by the stream";
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three"}));
}

TEST(WebSocketOverTcp, AReadUnderADeadlineEndsWhenItPasses) {
  Pair p;
  ASSERT_TRUE(p.server && p.client);
  std::optional<error_code> ended;
  asio::co_spawn(p.io, [&]() -> asio::awaitable<void> {
    p.server->stream().expires_at(ByteStream::Clock::now() + 100ms);
    auto [ec, message] = co_await p.server->read();  // the client sends nothing
    ended = ec;
  }, asio::detached);
  p.io.run_for(5s);
  ASSERT_TRUE(ended) << "the read outlived its deadline";
  EXPECT_TRUE(*ended);
}

// The reader keeps its buffer between messages up to a size and hands a larger one out with its
// message; read_into reads into the caller's own string. Whatever the order of sizes, and read
// either way or the two in turn, each message arrives whole, with nothing of the one before, and
// a caller's string lets the room of a large message go.
TEST(WebSocketOverTcp, MessagesOfMixedSizesEachArriveWholeAndAlone) {
  struct Sent {
    bool text;
    std::string data;
  };
  const std::vector<Sent> sent{
      {true, std::string(40000, 'a')},  // larger than the buffer kept
      {true, "b"},
      {false, std::string(3000, 'c')},  // grows the kept buffer
      {true, "dd"},
      {true, ""},
      {false, std::string(9000, 'e')},  // past the kept size again
      {true, std::string(700, 'f')},
      {true, std::string(20, 'g')},
      {true, std::string(150000, 'h')},  // sent as frames of the write buffer's size
      {false, "i"},
  };
  enum class Reader { read, read_into, in_turn };
  for (const Reader reader : {Reader::read, Reader::read_into, Reader::in_turn}) {
    SCOPED_TRACE(static_cast<int>(reader));
    Pair p;
    ASSERT_TRUE(p.server && p.client);
    std::vector<WebSocket::Message> got;
    std::vector<std::size_t> kept_room;  // the caller's string's room after each read_into
    asio::co_spawn(p.io, [&]() -> asio::awaitable<void> {
      for (const auto& m : sent) {
        error_code ec;
        if (m.text) {
          ec = co_await p.client->write_text(m.data);
        } else {
          ec = co_await p.client->write_binary(m.data);
        }
        EXPECT_FALSE(ec);
      }
    }, asio::detached);
    asio::co_spawn(p.io, [&]() -> asio::awaitable<void> {
      std::string kept;
      while (got.size() < sent.size()) {
        const bool into = reader == Reader::read_into || (reader == Reader::in_turn && got.size() % 2 == 1);
        if (!into) {
          auto [ec, message] = co_await p.server->read();
          if (ec) co_return;
          got.push_back(std::move(message));
          continue;
        }
        auto [ec, text] = co_await p.server->read_into(kept);
        if (ec) co_return;
        got.push_back({text, kept});
        WebSocket::release_large_read(kept);
        kept_room.push_back(kept.capacity());
      }
    }, asio::detached);
    p.io.run_for(5s);
    ASSERT_EQ(got.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(got[i].text, sent[i].text) << "message " << i;
      EXPECT_EQ(got[i].data, sent[i].data) << "message " << i << " (" << got[i].data.size() << " bytes)";
    }
    for (std::size_t room : kept_room) EXPECT_LE(room, WebSocket::kKeptReadBytes);
  }
}

// A message over the largest a reader takes fails the read, read either way, however many
// parts it arrives in.
TEST(WebSocketOverTcp, AMessageOverTheLargestFailsTheRead) {
  for (const bool into : {false, true}) {
    for (const std::size_t size : {std::size_t{1001}, std::size_t{200000}}) {
      SCOPED_TRACE(::testing::Message() << "read_into " << into << ", " << size << " bytes");
      Pair p;
      ASSERT_TRUE(p.server && p.client);
      p.server->set_max_message(1000);
      std::optional<error_code> first_ok, then;
      asio::co_spawn(p.io, [&]() -> asio::awaitable<void> {
        const std::string taken(1000, 'a'), over(size, 'b');
        (void)co_await p.client->write_text(taken);
        (void)co_await p.client->write_text(over);
        (void)co_await p.client->read();  // answers the reader's close
      }, asio::detached);
      asio::co_spawn(p.io, [&]() -> asio::awaitable<void> {
        std::string kept;
        for (auto* result : {&first_ok, &then}) {
          if (into) {
            auto [ec, text] = co_await p.server->read_into(kept);
            *result = ec;
            if (!ec) {
              EXPECT_EQ(kept, std::string(1000, 'a'));
            }
          } else {
            auto [ec, message] = co_await p.server->read();
            *result = ec;
            if (!ec) {
              EXPECT_EQ(message.data, std::string(1000, 'a'));
            }
          }
        }
      }, asio::detached);
      p.io.run_for(5s);
      ASSERT_TRUE(first_ok && then);
      EXPECT_FALSE(*first_ok) << first_ok->message();
      EXPECT_TRUE(*then);
    }
  }
}

// A read or write that waits on the peer ends when its caller's wait is cancelled: the cancellation
// reaches the operation under it, whatever carries its completion back to the caller.
TEST(WebSocketOverTcp, AnOperationWaitingOnThePeerEndsWhenItsWaitIsCancelled) {
  struct Case {
    const char* name;
    std::function<asio::awaitable<error_code>(WebSocket&)> wait;
  };
  const std::string large(64 * 1024 * 1024, 'x');  // more than the peer, who reads nothing, takes
  const std::vector<Case> cases{
      {"read from a silent peer", [](WebSocket& ws) -> asio::awaitable<error_code> {
         auto [ec, message] = co_await ws.read();
         co_return ec;
       }},
      {"write to a peer that reads nothing", [&](WebSocket& ws) -> asio::awaitable<error_code> {
         co_return co_await ws.write_text(large);
       }},
  };
  for (const auto& c : cases) {
    Pair p;
    ASSERT_TRUE(p.server && p.client) << c.name;
    asio::cancellation_signal signal;
    std::optional<error_code> ended;
    asio::co_spawn(p.io, [&]() -> asio::awaitable<void> { ended = co_await c.wait(*p.server); },
                   asio::bind_cancellation_slot(signal.slot(), [](std::exception_ptr) {}));
    asio::steady_timer later(p.io, 200ms);
    later.async_wait([&](error_code) { signal.emit(asio::cancellation_type::terminal); });
    p.io.run_for(5s);
    ASSERT_TRUE(ended) << c.name << ": still waiting after the cancellation";
    EXPECT_EQ(*ended, asio::error::operation_aborted) << c.name << ": " << ended->message();
  }
}

}  // namespace
}  // namespace wendro::net
