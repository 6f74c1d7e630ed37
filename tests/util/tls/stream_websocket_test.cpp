// The TLS stream under a WebSocket echo: pins, first-seen keys, certificate clients, closes and
// time-outs.

#include <gtest/gtest.h>

#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include "tests/util/tls/echo.hpp"
#include "util/tls/error.hpp"

namespace wendro::tls {
namespace {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;
using testing::random_key;
using testing::socket_pair;
using testing::StreamTest;
using testing::spawn;
using testing::ClientLog;
using testing::ServerLog;
using testing::echo_server;
using testing::raw_key_client;
using testing::certificate_client;
using testing::TlsByteStream;
using testing::upgrade_within;

TEST_F(StreamTest, PinnedClientCarriesWebSocketEchoAndClosesCleanly) {
  auto tls = client(server_key.public_key());
  // A short message, one too long for a single TLS record (100000 bytes need at least seven), and
  // an empty one, which must still arrive as a message of its own.
  std::vector<std::string> messages = {"hello", std::string(100000, 'x'), ""};
  auto [server, client] = session(server_key, tls, messages);
  EXPECT_FALSE(client.handshake) << client.handshake.message();
  EXPECT_FALSE(server.handshake) << server.handshake.message();
  EXPECT_EQ(client.echoes, messages);
  EXPECT_EQ(server.messages, messages);
  EXPECT_EQ(server.alpn, "http/1.1");
  EXPECT_FALSE(server.certificate_tls);
  EXPECT_FALSE(server.peer_key);  // the client port asks for no client key
  EXPECT_FALSE(client.close) << client.close.message();
  // Beast ends a read with error::closed once the peer's close handshake is done, so this is the
  // clean result for the side that did not start the close.
  EXPECT_EQ(server.read, websocket::error::closed) << server.read.message();
  // The key is recorded even when it matches the pin.
  EXPECT_EQ(tls.presented->get(), server_key.public_key());
}

TEST_F(StreamTest, ServerInitiatedCloseIsCleanOnBothSides) {
  auto tls = client(server_key.public_key());
  // The 2 makes the server close after its second message, so "three" never appears in its log.
  auto [server, client] = session(server_key, tls, {"one", "two", "three"}, 2);
  EXPECT_EQ(server.messages, (std::vector<std::string>{"one", "two"}));
  EXPECT_FALSE(server.read) << server.read.message();  // the server's own close completed
  // The roles are reversed from the client-initiated close: here the client is the side that
  // learns of it through error::closed.
  EXPECT_EQ(client.close, websocket::error::closed) << client.close.message();
}

TEST_F(StreamTest, WrongPinFailsBeforeAnyApplicationByte) {
  // A fresh key unrelated to server_key, so the pin cannot match what the server shows.
  Ed25519Key expected = random_key();
  auto tls = client(expected.public_key());
  auto [server, client] = session(server_key, tls, {"secret credential"});
  EXPECT_EQ(client.handshake, error::pin_mismatch) << client.handshake.message();
  EXPECT_TRUE(server.handshake);  // the client's alert ended the server's handshake
  // The message was ready to send, but a failed handshake must keep it from the server.
  EXPECT_TRUE(server.messages.empty());
  // The key the server showed is kept, so the caller can report it beside the pin.
  EXPECT_EQ(tls.presented->get(), server_key.public_key());
}

TEST_F(StreamTest, ServerWithoutARawKeyIsRefused) {
  auto pem = testing::self_signed_certificate(server_key);
  auto certificate = tls_config_from_pem(pem.certificate, pem.key, {"http/1.1"});
  ASSERT_TRUE(certificate);
  // No pin is set, so the refusal can come only from the missing raw key and not from a mismatch.
  auto tls = client(std::nullopt);
  ServerLog server;
  ClientLog client;
  auto [client_socket, server_socket] = socket_pair(io);
  // The certificate configuration stands where the other tests put the raw key, and there is no
  // second one, so the server has nothing else to offer.
  spawn(io, echo_server(std::move(server_socket), ServerChoice{*certificate, nullptr}, server));
  spawn(io, raw_key_client(std::move(client_socket), tls.config, {"a"}, client));
  io.run();
  EXPECT_TRUE(client.handshake);
  EXPECT_TRUE(server.messages.empty());
  // The certificate was made from server_key, yet a key shown only inside a certificate is not
  // recorded.
  EXPECT_FALSE(tls.presented->get());
}

TEST_F(StreamTest, UnpinnedClientRecordsTheFirstKeyAndRefusesAnotherOnReconnect) {
  // All three sessions share this one object. The key recorded by the first session is what the
  // later two are checked against.
  auto tls = client(std::nullopt);
  auto [first_server, first] = session(server_key, tls, {"a"});
  EXPECT_FALSE(first.handshake);
  EXPECT_EQ(first.echoes, (std::vector<std::string>{"a"}));
  auto [same_server, same] = session(server_key, tls, {"b"});
  EXPECT_FALSE(same.handshake) << same.handshake.message();

  // The client still has no pin, so only the remembered key can make this handshake fail.
  auto [other_server, other] = session(random_key(), tls, {"c"});
  EXPECT_EQ(other.handshake, error::two_identities);
  EXPECT_EQ(other.handshake.message(), "server presented two different identities");
  EXPECT_TRUE(other_server.messages.empty());
  // The refused key must not replace the first one, or the next reconnect would accept it.
  EXPECT_EQ(tls.presented->get(), server_key.public_key());
}

TEST_F(StreamTest, CertificateClientsAreServedOnlyWhenACertificateIsConfigured) {
  auto pem = testing::self_signed_certificate(server_key);
  auto certificate = tls_config_from_pem(pem.certificate, pem.key, {"http/1.1"});
  ASSERT_TRUE(certificate) << certificate.error().to_string();

  for (bool configured : {true, false}) {
    SCOPED_TRACE(configured ? "certificate configured" : "raw key only");
    ServerLog server;
    ClientLog client;
    auto [client_socket, server_socket] = socket_pair(io);
    // The second member is the optional certificate configuration; nullptr leaves the raw key as
    // the only choice.
    ServerChoice choice{raw_server(server_key), configured ? *certificate : nullptr};
    spawn(io, echo_server(std::move(server_socket), choice, server));
    spawn(io, certificate_client(std::move(client_socket), pem.certificate, {"browser"}, client));
    io.run();
    // run() leaves the context stopped when it runs out of work. Without restart() the next run()
    // would return at once and the logs would stay empty.
    io.restart();
    if (configured) {
      EXPECT_FALSE(client.handshake) << client.handshake.message();
      EXPECT_TRUE(server.certificate_tls);
      EXPECT_EQ(client.echoes, (std::vector<std::string>{"browser"}));
      EXPECT_FALSE(client.close) << client.close.message();
    } else {
      EXPECT_TRUE(client.handshake);
      EXPECT_TRUE(server.handshake);
      EXPECT_TRUE(server.messages.empty());
    }
  }

  // With both configured, a raw-key client still gets the raw key.
  ServerLog server;
  ClientLog client;
  // Built directly, because client now names the ClientLog above. The pin is the server's raw key,
  // so a successful handshake also shows which key was used.
  auto tls = client_tls_config(server_key.public_key(), std::nullopt, {"http/1.1"});
  auto [client_socket, server_socket] = socket_pair(io);
  spawn(io, echo_server(std::move(server_socket), ServerChoice{raw_server(server_key), *certificate}, server));
  spawn(io, raw_key_client(std::move(client_socket), tls->config, {"native"}, client));
  io.run();
  EXPECT_FALSE(client.handshake) << client.handshake.message();
  EXPECT_FALSE(server.certificate_tls);
  EXPECT_EQ(client.echoes, (std::vector<std::string>{"native"}));
}

// WebSocket time-outs close the TCP socket beneath the TLS stream.
TEST_F(StreamTest, WebSocketTimeoutReachesTheSocket) {
  auto tls = client(server_key.public_key());
  auto [client_socket, server_socket] = socket_pair(io);
  // Lives in the test body, so the connection stays open while the client waits and only the
  // client's own time limit can end the upgrade.
  Stream server(std::move(server_socket), ServerChoice{raw_server(server_key), nullptr});
  TlsByteStream stream(std::move(client_socket), tls.config);
  error_code upgrade;
  auto client_side = [&]() -> net::awaitable<void> {
    co_await stream.handshake();
    // The limit is short because the test always waits it out in full.
    upgrade = co_await upgrade_within(stream, std::chrono::milliseconds(200));
  };
  server.async_handshake([](error_code) {});  // then never answers the upgrade
  spawn(io, client_side());
  io.run();
  EXPECT_EQ(upgrade, boost::beast::error::timeout) << upgrade.message();
  // Looks beneath the TLS layer: a time-out that stopped at the WebSocket or TLS level would leave
  // this socket open.
  EXPECT_FALSE(stream.tls().next_layer().is_open());
}

}  // namespace
}  // namespace wendro::tls
