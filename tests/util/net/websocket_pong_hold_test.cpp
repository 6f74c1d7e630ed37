// A client that holds its writes until a read must wait, over real loopback TCP: the pong to a
// ping that came in with the awaited message stays held for the next write, and the pong to a
// ping that came alone goes out while the read waits, so a peer that answers only after its
// pong is never kept waiting.
#include "util/net/websocket/websocket.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/net/transports.hpp"

namespace wendro::net {
namespace {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

struct Outcome {
  std::string reply;           // what the client's read gave
  std::size_t held_after = 0;  // bytes the client still held once it had the reply
  bool server_saw_pong = false;
};

// The server pings and sends "reply": in the same write, or only once the pong is in.
Outcome run(bool reply_with_ping) {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  const auto limit = ByteStream::Clock::now() + 5s;
  Outcome out;
  std::optional<WebSocket> server;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    server.emplace(tcp_byte_stream(std::move(socket)));
    server->stream().expires_at(limit);
    if (co_await server->accept_from_stream()) co_return;
    server->on_control([&](WebSocket::Control kind, std::string_view) {
      if (kind != WebSocket::Control::pong) return;
      out.server_saw_pong = true;
      if (!reply_with_ping)
        asio::co_spawn(io, [&]() -> asio::awaitable<void> { (void)co_await server->write_text("reply"); }, asio::detached);
    });
    if (reply_with_ping) server->stream().hold_writes();
    EXPECT_FALSE(co_await server->ping("probe"));
    if (reply_with_ping) {
      EXPECT_FALSE(co_await server->write_text("reply"));
      EXPECT_FALSE(co_await server->stream().send_held());
    }
    (void)co_await server->read();  // until the client goes
  }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    tcp::socket socket(io);
    const tcp::endpoint to{asio::ip::make_address("127.0.0.1"), port};
    co_await socket.async_connect(to, asio::use_awaitable);
    WebSocket ws(tcp_byte_stream(std::move(socket)));
    ws.stream().expires_at(limit);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    if (co_await ws.handshake(host, "/")) co_return;
    ws.stream().expires_at(std::nullopt);
    ws.stream().hold_writes_until_read();
    auto [ec, message] = co_await ws.read();
    EXPECT_FALSE(ec) << ec.message();
    out.reply = message.data;
    out.held_after = ws.stream().held_bytes();
    // What is held leaves with the next write; the server's read then ends with the stream.
    (void)co_await ws.stream().send_held();
    ws.stream().close();
  }, asio::detached);
  io.run_for(10s);
  return out;
}

TEST(WebSocketPongHold, APongWaitsForTheNextWriteOnlyWhileNoReadWaits) {
  const auto together = run(true);
  EXPECT_EQ(together.reply, "reply");
  EXPECT_GT(together.held_after, 0u) << "the pong to a ping read with the reply is held";
  EXPECT_TRUE(together.server_saw_pong) << "the held pong leaves with the next write";

  const auto alone = run(false);
  EXPECT_EQ(alone.reply, "reply") << "the pong was held while the read waited for the peer";
  EXPECT_EQ(alone.held_after, 0u);
  EXPECT_TRUE(alone.server_saw_pong);
}

}  // namespace
}  // namespace wendro::net
