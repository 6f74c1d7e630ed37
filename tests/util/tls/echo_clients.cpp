// The echo's clients and the stream test fixture. Both clients speak WebSocket through
// net::WebSocket; what differs is the TLS beneath.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tests/util/tls/echo.hpp"
#include "util/net/websocket/websocket.hpp"

namespace wendro::tls::testing {

namespace net = boost::asio;
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

// Takes ownership of a stream whose TLS handshake is already done. Messages go in lock step, one
// write and then one read, so log.echoes[i] answers messages[i]. A failed write ends the run
// without touching log.close; a failed read is stored there.
net::awaitable<void> echo_client(std::unique_ptr<wendro::net::ByteStream> stream, std::vector<std::string> messages,
                                 ClientLog& log) {
  wendro::net::WebSocket ws(std::move(stream));
  log.upgrade = co_await ws.handshake("localhost", "/ws");
  if (log.upgrade) co_return;
  for (const auto& message : messages) {
    if (co_await ws.write_text(message)) co_return;
    auto [ec, echo] = co_await ws.read();
    if (ec) {
      log.close = ec;
      co_return;
    }
    log.echoes.push_back(std::move(echo.data));
  }
  // Reached once each message has had its echo; 1000 is the WebSocket status code for a normal
  // closure.
  log.close = co_await ws.close(1000);
}

net::awaitable<void> raw_key_client(net::ip::tcp::socket socket, std::shared_ptr<const ClientConfig> config,
                                    std::vector<std::string> messages, ClientLog& log) {
  auto stream = std::make_unique<TlsByteStream>(std::move(socket), std::move(config));
  // The handshake has to happen here, while the TLS type is still known: echo_client receives the
  // stream as a plain ByteStream.
  log.handshake = co_await stream->handshake();
  if (log.handshake) co_return;
  co_await echo_client(std::move(stream), std::move(messages), log);
}

// Rethrowing in the completion handler lets a task's exception escape from io.run() into the test
// instead of being lost.
void spawn(net::io_context& io, net::awaitable<void> task) {
  net::co_spawn(io, std::move(task), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
}

// EXPECT_TRUE is used because gtest's ASSERT macros cannot appear in a function that returns a
// value.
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
  // Both tasks hold references to the local logs, so they must finish before the return. The
  // restart lets a later session run on the same io_context, whose run() would otherwise return at
  // once.
  io.run();
  io.restart();
  return {server, client};
}

}  // namespace wendro::tls::testing
