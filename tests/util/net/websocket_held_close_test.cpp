// A WebSocket whose writes are held when its closing handshake starts, over real loopback TCP:
// whichever side closes, the peer gets every frame written before the close, then the close.
#include "util/net/websocket/websocket.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "util/net/transports.hpp"

namespace wendro::net {
namespace {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A client's close frame (code 1000), masked as a client's frames are. It is written on the
// raw stream: the WebSocket's own close would drop the frames that arrive before the reply.
std::string client_close_frame() {
  const unsigned char mask[4] = {0x11, 0x22, 0x33, 0x44};
  const unsigned char code[2] = {0x03, 0xe8};
  std::string frame = {static_cast<char>(0x88), static_cast<char>(0x82)};
  for (unsigned char m : mask) frame.push_back(static_cast<char>(m));
  for (int i = 0; i < 2; ++i) frame.push_back(static_cast<char>(code[i] ^ mask[i]));
  return frame;
}

enum class Closer { client, server };

struct Seen {
  std::vector<std::string> messages;
  error_code end;                       // what the read after the last message gave
  std::optional<std::uint16_t> close;   // the close code the client got
};

// The server holds its writes, writes three frames, and then either reads (and so meets the
// client's close) or closes itself; the client reads until the connection ends.
Seen run(Closer closer) {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  const auto limit = ByteStream::Clock::now() + 10s;
  Seen seen;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    WebSocket ws(tcp_byte_stream(std::move(socket)));
    ws.stream().expires_at(limit);
    if (co_await ws.accept_from_stream()) co_return;
    ws.stream().hold_writes();
    for (const char* text : {"one", "two", "three"}) EXPECT_FALSE(co_await ws.write_text(text));
    if (closer == Closer::client) {
      auto [ec, message] = co_await ws.read();
      EXPECT_TRUE(ec) << "the client's close ends the read";
    } else {
      (void)co_await ws.close(1000, "bye");
    }
  }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    tcp::socket socket(io);
    const tcp::endpoint server{asio::ip::make_address("127.0.0.1"), port};
    co_await socket.async_connect(server, asio::use_awaitable);
    WebSocket ws(tcp_byte_stream(std::move(socket)));
    ws.stream().expires_at(limit);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    if (co_await ws.handshake(host, "/")) co_return;
    if (closer == Closer::client) {
      const std::string frame = client_close_frame();
      auto& raw = ws.stream();
      auto [ec, n] = co_await asio::async_write(raw, asio::buffer(frame), asio::as_tuple(asio::use_awaitable));
      EXPECT_FALSE(ec);
    }
    for (;;) {
      auto [ec, message] = co_await ws.read();
      if (ec) {
        seen.end = ec;
        break;
      }
      seen.messages.push_back(message.data);
    }
    if (auto reason = ws.close_reason()) seen.close = reason->code;
  }, asio::detached);
  io.run();
  return seen;
}

TEST(WebSocketHeldClose, ThePeerGetsEveryHeldFrameAndThenTheClose) {
  for (Closer closer : {Closer::client, Closer::server}) {
    const char* who = closer == Closer::client ? "client closes" : "server closes";
    Seen seen = run(closer);
    EXPECT_EQ(seen.messages, (std::vector<std::string>{"one", "two", "three"})) << who;
    EXPECT_EQ(seen.close, std::optional<std::uint16_t>(1000)) << who << ": " << seen.end.message();
  }
}

}  // namespace
}  // namespace wendro::net
