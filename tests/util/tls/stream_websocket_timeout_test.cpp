// A WebSocket time-out over the TLS stream closes the socket beneath it.

#include "util/tls/stream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include "tests/util/tls/echo.hpp"

namespace wendro::tls {
namespace {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;
using testing::socket_pair;
using testing::StreamTest;
using testing::spawn;

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

// WebSocket time-outs close the TCP socket beneath the TLS stream.
TEST_F(StreamTest, WebSocketTimeoutReachesTheSocket) {
  auto tls = client(server_key.public_key());
  auto [client_socket, server_socket] = socket_pair(io);
  Stream server(std::move(server_socket), ServerChoice{raw_server(server_key), nullptr});
  websocket::stream<Stream> ws(std::move(client_socket), tls.config);
  websocket::stream_base::timeout timeout = websocket::stream_base::timeout::suggested(boost::beast::role_type::client);
  timeout.handshake_timeout = std::chrono::milliseconds(200);
  ws.set_option(timeout);
  error_code upgrade;
  auto client_side = [&]() -> net::awaitable<void> {
    co_await ws.next_layer().async_handshake(use_tuple);
    std::tie(upgrade) = co_await ws.async_handshake("localhost", "/ws", use_tuple);
  };
  server.async_handshake([](error_code) {});  // then never answers the upgrade
  spawn(io, client_side());
  io.run();
  EXPECT_EQ(upgrade, boost::beast::error::timeout) << upgrade.message();
  EXPECT_FALSE(ws.next_layer().next_layer().is_open());
}

}  // namespace
}  // namespace wendro::tls
