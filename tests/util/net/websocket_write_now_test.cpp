// A message written by the caller in one system call (WebSocket::try_write_now), over real
// loopback TCP read by a real WebSocket client: the frames it sends read as the ordinary write's
// do; a full socket leaves nothing written; a message sent in part has its rest out before any
// other frame; and the way stays shut while the WebSocket writes, holds writes, or is not the
// server's side of a bare socket.
#include "util/net/websocket/websocket.hpp"

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/net/transports.hpp"

namespace wendro::net {
namespace {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Now = WebSocket::WrittenNow;

// A stream with a layer of its own over the socket, as TLS is: it offers no socket to write to.
class Layered final : public ByteStream {
 public:
  explicit Layered(std::unique_ptr<ByteStream> inner) : inner_(std::move(inner)) {}
  executor_type get_executor() override { return inner_->get_executor(); }
  void expires_at(std::optional<Clock::time_point> deadline) override { inner_->expires_at(deadline); }
  void close() override { inner_->close(); }

 protected:
  void read_some(const MutableBuffers& buffers, IoHandler handler) override {
    inner_->async_read_some(buffers, std::move(handler));
  }
  void write_some(const ConstBuffers& buffers, IoHandler handler) override {
    inner_->async_write_some(buffers, std::move(handler));
  }
  void teardown(boost::beast::role_type role, DoneHandler handler) override {
    inner_->async_teardown(role, std::move(handler));
  }

 private:
  std::unique_ptr<ByteStream> inner_;
};

// A connected pair over loopback. `small_buffers`: the server's send buffer and the client's
// receive buffer at their least, so that a socket the client does not read fills within a few
// kilobytes.
struct Pair {
  asio::io_context io;
  std::unique_ptr<WebSocket> server, client;

  explicit Pair(bool small_buffers = false, bool layered = false) {
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      auto socket = co_await acceptor.async_accept(asio::use_awaitable);
      if (small_buffers) socket.set_option(asio::socket_base::send_buffer_size(1));
      auto stream = tcp_byte_stream(std::move(socket));
      if (layered) stream = std::make_unique<Layered>(std::move(stream));
      server = std::make_unique<WebSocket>(std::move(stream));
      EXPECT_FALSE(co_await server->accept_from_stream());
    }, asio::detached);
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      tcp::socket socket(io);
      socket.open(tcp::v4());
      if (small_buffers) socket.set_option(asio::socket_base::receive_buffer_size(1));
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

  // The client's next `n` messages, read once the loop runs.
  std::vector<WebSocket::Message> read(std::size_t n) {
    std::vector<WebSocket::Message> got;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      while (got.size() < n) {
        auto [ec, message] = co_await client->read();
        if (ec) {
          ADD_FAILURE() << "client read: " << ec.message();
          co_return;
        }
        got.push_back(std::move(message));
      }
      io.stop();  // a server read may still wait
    }, asio::detached);
    io.run_for(10s);
    io.restart();
    return got;
  }
};

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

TEST(WebSocketWriteNow, AWholeMessageGoesOutAsTheFrameTheClientReads) {
  // Each length form of the header (7, 16 and 64 bits) at its edges, up to one write buffer.
  struct Case {
    std::size_t size;
    bool text;
  };
  const Case cases[] = {{0, true}, {1, false}, {125, true}, {126, false}, {65535, true}, {65536, false}};
  Pair pair;
  ASSERT_TRUE(pair.server && pair.client);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string body = pattern(c.size);
    ASSERT_EQ(pair.server->try_write_now(c.text, body), Now::all);
    auto got = pair.read(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, c.text);
    EXPECT_EQ(got[0].data, body);
  }
  // Longer than one frame: left to the ordinary write, which frames it in pieces.
  EXPECT_EQ(pair.server->try_write_now(true, pattern(65537)), Now::none);
}

TEST(WebSocketWriteNow, AFullSocketTakesNothingAndTheOrdinaryWriteFollowsInOrder) {
  Pair pair(true);
  ASSERT_TRUE(pair.server && pair.client);
  // Empty messages (two-byte frames) until the socket the client does not read is full.
  std::size_t sent = 0;
  Now last = Now::all;
  while (sent < 1'000'000 && (last = pair.server->try_write_now(true, "")) == Now::all) ++sent;
  ASSERT_EQ(last, Now::none);
  ASSERT_GT(sent, 0u);
  error_code tail_ec = asio::error::would_block;
  asio::co_spawn(pair.io, [&]() -> asio::awaitable<void> { tail_ec = co_await pair.server->write_text("tail"); },
                 asio::detached);
  auto got = pair.read(sent + 1);
  ASSERT_EQ(got.size(), sent + 1);
  for (std::size_t i = 0; i < sent; ++i) ASSERT_EQ(got[i].data, "") << i;
  EXPECT_EQ(got.back().data, "tail");
  EXPECT_FALSE(tail_ec) << tail_ec.message();
}

TEST(WebSocketWriteNow, TheRestOfAMessageSentInPartGoesBeforeAnyOtherFrame) {
  Pair pair(true);
  ASSERT_TRUE(pair.server && pair.client);
  std::vector<std::string> seen;  // what the client took, pings among the messages
  pair.client->on_control([&](WebSocket::Control kind, std::string_view payload) {
    if (kind == WebSocket::Control::ping) seen.push_back("ping " + std::string(payload));
  });
  const std::string first = pattern(65536);
  ASSERT_EQ(pair.server->try_write_now(false, first), Now::part);
  // Nothing else may be written now; the WebSocket's own frame waits behind the rest.
  EXPECT_EQ(pair.server->try_write_now(true, "second"), Now::none);
  error_code ping_ec = asio::error::would_block, rest_ec = asio::error::would_block, second_ec = rest_ec;
  asio::co_spawn(pair.io, [&]() -> asio::awaitable<void> { ping_ec = co_await pair.server->ping("behind"); },
                 asio::detached);
  asio::co_spawn(pair.io, [&]() -> asio::awaitable<void> {
    rest_ec = co_await pair.server->write_rest();
    second_ec = co_await pair.server->write_text("second");
  }, asio::detached);
  std::vector<WebSocket::Message> got;
  asio::co_spawn(pair.io, [&]() -> asio::awaitable<void> {
    while (got.size() < 2) {
      auto [ec, message] = co_await pair.client->read();
      if (ec) co_return;
      seen.push_back(message.data.size() > 100 ? "first" : message.data);
      got.push_back(std::move(message));
    }
  }, asio::detached);
  pair.io.run_for(10s);
  EXPECT_FALSE(rest_ec) << rest_ec.message();
  EXPECT_FALSE(ping_ec) << ping_ec.message();
  EXPECT_FALSE(second_ec) << second_ec.message();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].data, first);
  EXPECT_FALSE(got[0].text);
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "ping behind", "second"}));
}

TEST(WebSocketWriteNow, APongInFlightKeepsTheWayShutUntilItsWriteCompletes) {
  Pair pair;
  ASSERT_TRUE(pair.server && pair.client);
  std::vector<Now> tried;
  // Told of the ping just before the server answers it: a turn later its pong is being written
  // (its completion still to run), two turns later it is done.
  pair.server->on_control([&](WebSocket::Control kind, std::string_view) {
    if (kind != WebSocket::Control::ping) return;
    asio::post(pair.io, [&] {
      tried.push_back(pair.server->try_write_now(true, "during"));
      asio::post(pair.io, [&] { tried.push_back(pair.server->try_write_now(true, "after")); });
    });
  });
  asio::co_spawn(pair.io, [&]() -> asio::awaitable<void> { (void)co_await pair.server->read(); }, asio::detached);
  asio::co_spawn(pair.io, [&]() -> asio::awaitable<void> { EXPECT_FALSE(co_await pair.client->ping("p")); },
                 asio::detached);
  auto got = pair.read(1);
  EXPECT_EQ(tried, (std::vector<Now>{Now::none, Now::all}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, "after");
}

TEST(WebSocketWriteNow, TheWayIsShutWhereTheStreamOrTheSideDoesNotAllowIt) {
  struct Case {
    const char* name;
    bool layered;                             // a stream of its own over the socket (TLS)
    std::function<void(Pair&)> set_up;        // before the try
    bool from_client;                         // the client's side (masked frames)
  };
  const Case cases[] = {
      {"holding writes", false, [](Pair& p) { p.server->stream().hold_writes(); }, false},
      {"a layered stream", true, [](Pair&) {}, false},
      {"the client's side", false, [](Pair&) {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair(false, c.layered);
    ASSERT_TRUE(pair.server && pair.client);
    c.set_up(pair);
    WebSocket& from = c.from_client ? *pair.client : *pair.server;
    EXPECT_EQ(from.try_write_now(true, "x"), Now::none);
  }
  // Over a layered stream the ordinary write still carries the message.
  Pair layered(false, true);
  ASSERT_TRUE(layered.server && layered.client);
  asio::co_spawn(layered.io, [&]() -> asio::awaitable<void> { EXPECT_FALSE(co_await layered.server->write_text("y")); },
                 asio::detached);
  auto got = layered.read(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, "y");
}

}  // namespace
}  // namespace wendro::net
