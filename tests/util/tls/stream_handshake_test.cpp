// The TLS stream's handshake: the peer port's client key and protocol, reads before it.

#include "util/tls/stream.hpp"

#include <gtest/gtest.h>

#include "tests/util/tls/echo.hpp"

namespace wendro::tls {
namespace {

namespace net = boost::asio;
using boost::system::error_code;
using testing::random_key;
using testing::socket_pair;
using testing::StreamTest;

// Runs bare TLS streams, with no WebSocket, against a server that demands a client key and one
// protocol. The last two cases each take away one of the two conditions, so either alone must be
// enough for a refusal.
TEST_F(StreamTest, PeerPortDemandsAClientKeyAndItsProtocol) {
  const std::string peer_protocol = "wendro/peer/2";
  auto server_config = server_tls_config(server_key, true, {peer_protocol});
  ASSERT_TRUE(server_config);
  Ed25519Key client_key = random_key();
  struct Case {
    const char* name;
    bool with_key;
    std::vector<std::string> alpn;
    bool accepted;
  };
  const Case cases[] = {
      {"key and protocol", true, {peer_protocol}, true},
      {"no client key", false, {peer_protocol}, false},
      {"another protocol only", true, {"http/1.1"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tls = client_tls_config(server_key.public_key(), c.with_key ? std::optional(client_key) : std::nullopt, c.alpn);
    ASSERT_TRUE(tls);
    auto [client_socket, server_socket] = socket_pair(io);
    Stream server(std::move(server_socket), ServerChoice{*server_config, nullptr});
    Stream client(std::move(client_socket), tls->config);
    // A default error_code means success, so would_block marks a handler that has not run; in the
    // accepted case it would fail the test.
    error_code server_ec = net::error::would_block, client_ec = net::error::would_block;
    server.async_handshake([&](error_code ec) { server_ec = ec; });
    client.async_handshake([&](error_code ec) { client_ec = ec; });
    // run() returns when both handshakes have nothing left to do; the restart is needed because
    // the next case, or the read below, uses the same io_context.
    io.run();
    io.restart();
    if (c.accepted) {
      EXPECT_FALSE(server_ec) << server_ec.message();
      EXPECT_FALSE(client_ec) << client_ec.message();
      EXPECT_EQ(server.peer_key(), client_key.public_key());
      EXPECT_EQ(server.alpn(), peer_protocol);
      EXPECT_EQ(client.alpn(), peer_protocol);
    } else {
      EXPECT_TRUE(server_ec);
      // Holds for the wrong-protocol case too, where the client does have a key: a failed
      // handshake reports no peer key.
      EXPECT_FALSE(server.peer_key());
      if (!client_ec) {
        // A TLS 1.3 client finishes before the server judges its certificate; the server's
        // alert then ends the client's first read.
        char byte;
        // The result replaces client_ec, so the checks below cover both a refusal during the
        // handshake and one seen at the first read.
        client.async_read_some(net::buffer(&byte, 1), [&](error_code ec, std::size_t) { client_ec = ec; });
        io.run();
        io.restart();
      }
      EXPECT_TRUE(client_ec);
      // An eof would look like an orderly end of the stream; a refusal has to be told apart from
      // it.
      EXPECT_NE(client_ec, net::error::eof);
    }
  }
}

// The server socket stays open and silent, so the error cannot come from a closed peer. Since ec
// starts as success, the comparison also proves that the handler ran.
TEST_F(StreamTest, ReadBeforeHandshakeIsRefused) {
  auto tls = client(server_key.public_key());
  auto [client_socket, server_socket] = socket_pair(io);
  Stream client(std::move(client_socket), tls.config);
  error_code ec;
  char buffer[4];
  client.async_read_some(net::buffer(buffer), [&](error_code e, std::size_t) { ec = e; });
  io.run();
  EXPECT_EQ(ec, error::not_connected);
}

}  // namespace
}  // namespace wendro::tls
