// The TLS stream over another Asio stream: Beast's TCP stream with its own time-outs.

#include "util/tls/stream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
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

// Any Asio stream can carry the TLS stream, here Beast's TCP stream with its own time-outs.
TEST_F(StreamTest, RunsOverBeastTcpStream) {
  using TcpTls = basic_stream<boost::beast::tcp_stream>;
  auto tls = client(server_key.public_key());
  auto [client_socket, server_socket] = socket_pair(io);
  websocket::stream<TcpTls> server(boost::beast::tcp_stream(std::move(server_socket)),
                                   ServerChoice{raw_server(server_key), nullptr});
  websocket::stream<TcpTls> client(boost::beast::tcp_stream(std::move(client_socket)), tls.config);
  std::string echoed;
  error_code server_end, client_close;
  auto server_side = [&]() -> net::awaitable<void> {
    co_await server.next_layer().async_handshake(use_tuple);
    co_await server.async_accept(use_tuple);
    boost::beast::flat_buffer buffer;
    co_await server.async_read(buffer, use_tuple);
    co_await server.async_write(buffer.data(), use_tuple);
    std::tie(server_end, std::ignore) = co_await server.async_read(buffer, use_tuple);
  };
  auto client_side = [&]() -> net::awaitable<void> {
    co_await client.next_layer().async_handshake(use_tuple);
    co_await client.async_handshake("localhost", "/ws", use_tuple);
    co_await client.async_write(net::buffer(std::string("over tcp_stream")), use_tuple);
    boost::beast::flat_buffer buffer;
    co_await client.async_read(buffer, use_tuple);
    echoed = boost::beast::buffers_to_string(buffer.data());
    std::tie(client_close) = co_await client.async_close(websocket::close_code::normal, use_tuple);
  };
  spawn(io, server_side());
  spawn(io, client_side());
  io.run();
  EXPECT_EQ(echoed, "over tcp_stream");
  EXPECT_FALSE(client_close) << client_close.message();
  EXPECT_EQ(server_end, websocket::error::closed) << server_end.message();
  EXPECT_FALSE(client.next_layer().next_layer().socket().is_open());
}

}  // namespace
}  // namespace wendro::tls
