// The echo server and the stream test fixture.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "tests/util/tls/echo.hpp"
#include "util/tls/stream.hpp"

namespace wendro::tls::testing {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;

net::awaitable<void> echo_server(net::ip::tcp::socket socket, ServerChoice choice, ServerLog& log,
                                 std::size_t close_after) {
  constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
  websocket::stream<Stream> ws(std::move(socket), std::move(choice));
  std::tie(log.handshake) = co_await ws.next_layer().async_handshake(use_tuple);
  log.peer_key = ws.next_layer().peer_key();
  log.alpn = ws.next_layer().alpn();
  log.certificate_tls = ws.next_layer().certificate_tls();
  if (log.handshake) co_return;
  std::tie(log.accept) = co_await ws.async_accept(use_tuple);
  if (log.accept) co_return;
  while (true) {
    boost::beast::flat_buffer buffer;
    auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
    if (ec) {
      log.read = ec;
      co_return;
    }
    log.messages.push_back(boost::beast::buffers_to_string(buffer.data()));
    ws.text(ws.got_text());
    std::tie(ec, n) = co_await ws.async_write(buffer.data(), use_tuple);
    if (ec) co_return;
    if (close_after && log.messages.size() == close_after) {
      std::tie(log.read) = co_await ws.async_close(websocket::close_code::normal, use_tuple);
      co_return;
    }
  }
}

void spawn(net::io_context& io, net::awaitable<void> task) {
  net::co_spawn(io, std::move(task), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
}

std::shared_ptr<const ServerConfig> StreamTest::raw_server(const Ed25519Key& key) {
  auto config = server_tls_config(key, false, {"http/1.1"});
  EXPECT_TRUE(config) << config.error().to_string();
  return *config;
}

ClientTls StreamTest::client(std::optional<RawKey> pin) {
  auto config = client_tls_config(pin, std::nullopt, {"http/1.1"});
  EXPECT_TRUE(config) << config.error().to_string();
  return *config;
}

std::pair<ServerLog, ClientLog> StreamTest::session(const Ed25519Key& key, const ClientTls& tls,
                                                    std::vector<std::string> messages, std::size_t server_closes_after) {
  ServerLog server;
  ClientLog client;
  auto [client_socket, server_socket] = socket_pair(io);
  spawn(io, echo_server(std::move(server_socket), ServerChoice{raw_server(key), nullptr}, server, server_closes_after));
  spawn(io, raw_key_client(std::move(client_socket), tls.config, std::move(messages), client));
  io.run();
  io.restart();
  return {server, client};
}

}  // namespace wendro::tls::testing
