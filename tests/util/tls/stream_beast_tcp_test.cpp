// The TLS stream over another Asio stream: Beast's TCP stream with its own time-outs, and the
// teardown that closes it.

#include "util/tls/stream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "tests/util/tls/echo.hpp"

namespace wendro::tls {
namespace {

namespace net = boost::asio;
using boost::system::error_code;
using testing::socket_pair;
using testing::StreamTest;
using testing::spawn;

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

// Any Asio stream can carry the TLS stream, here Beast's TCP stream with its own time-outs (as
// the client transport uses it); the teardown a WebSocket close ends with closes its socket.
TEST_F(StreamTest, RunsOverBeastTcpStream) {
  using TcpTls = basic_stream<boost::beast::tcp_stream>;
  auto tls = client(server_key.public_key());
  auto [client_socket, server_socket] = socket_pair(io);
  TcpTls server(boost::beast::tcp_stream(std::move(server_socket)), ServerChoice{raw_server(server_key), nullptr});
  TcpTls client(boost::beast::tcp_stream(std::move(client_socket)), tls.config);
  std::string echoed(15, '\0');
  error_code server_end, client_close = net::error::would_block;
  auto server_side = [&]() -> net::awaitable<void> {
    co_await server.async_handshake(use_tuple);
    char buffer[15];
    co_await net::async_read(server, net::buffer(buffer), use_tuple);
    co_await net::async_write(server, net::buffer(buffer), use_tuple);
    // The client's close_notify reads as the end of the stream; the server answers with its own.
    std::tie(server_end, std::ignore) = co_await server.async_read_some(net::buffer(buffer), use_tuple);
    async_teardown(boost::beast::role_type::server, server, [](error_code) {});
  };
  auto client_side = [&]() -> net::awaitable<void> {
    co_await client.async_handshake(use_tuple);
    co_await net::async_write(client, net::buffer(std::string_view("over tcp_stream")), use_tuple);
    co_await net::async_read(client, net::buffer(echoed), use_tuple);
    async_teardown(boost::beast::role_type::client, client, [&](error_code ec) { client_close = ec; });
  };
  spawn(io, server_side());
  spawn(io, client_side());
  io.run();
  EXPECT_EQ(echoed, "over tcp_stream");
  EXPECT_FALSE(client_close) << client_close.message();
  EXPECT_EQ(server_end, net::error::eof) << server_end.message();
  EXPECT_FALSE(client.next_layer().socket().is_open());
}

}  // namespace
}  // namespace wendro::tls
