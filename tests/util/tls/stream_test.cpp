/*
 * Exercises the TLS stream end to end over loopback sockets, with both ends as coroutines or
 * callbacks on one io_context. Many tests run a WebSocket echo session: the server and client
 * coroutines record each stage in a log, and the test compares the logs after io.run() returns.
 * Others drive bare streams to observe handshakes, bulk transfer, shutdown and truncation. Objects
 * that the tasks refer to live in the test or session, so they must outlast the run.
 */
#include "util/tls/stream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "fixture.hpp"
#include "util/tls/config.hpp"

namespace wendro::tls {
namespace {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;
using net::ip::tcp;
using testing::random_key;
using testing::socket_pair;

// Makes an awaited operation yield its error code in a tuple instead of throwing, so that tests
// can compare failures.
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

// What the server side saw, stage by stage. A stage that was not reached keeps its default, which
// reads as success, so check the earlier fields before trusting a later one.
struct ServerLog {
  error_code handshake;
  error_code accept;
  error_code read;  // how the message loop ended
  std::vector<std::string> messages;
  // Empty when the stream reports no client key.
  std::optional<RawKey> peer_key;
  std::string alpn;
  bool certificate_tls = false;
};

// The client's counterpart; here too an unreached stage looks like success.
struct ClientLog {
  error_code handshake;
  error_code upgrade;
  // Either the error that ended a read or the result of the client's own close.
  error_code close;
  std::vector<std::string> echoes;
};

// Accepts TLS and a WebSocket, echoes every message until the client closes; with
// `close_after` set it closes the WebSocket itself after that many messages.
template <class Socket>
net::awaitable<void> echo_server(Socket socket, ServerChoice choice, ServerLog& log, std::size_t close_after = 0) {
  // The arguments are forwarded to the TLS stream inside the WebSocket, which next_layer() then
  // reaches.
  websocket::stream<Stream> ws(std::move(socket), std::move(choice));
  std::tie(log.handshake) = co_await ws.next_layer().async_handshake(use_tuple);
  // Taken before the error check so that tests can inspect these values after a refused handshake
  // as well.
  log.peer_key = ws.next_layer().peer_key();
  log.alpn = ws.next_layer().alpn();
  log.certificate_tls = ws.next_layer().certificate_tls();
  if (log.handshake) co_return;
  std::tie(log.accept) = co_await ws.async_accept(use_tuple);
  if (log.accept) co_return;
  while (true) {
    // async_read appends to its buffer, so a new one per message keeps the echoes from running
    // together.
    boost::beast::flat_buffer buffer;
    auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
    if (ec) {
      log.read = ec;
      co_return;
    }
    log.messages.push_back(boost::beast::buffers_to_string(buffer.data()));
    // Keeps the message's kind, text or binary, in the reply.
    ws.text(ws.got_text());
    std::tie(ec, n) = co_await ws.async_write(buffer.data(), use_tuple);
    if (ec) co_return;
    // The echo is written before the count is checked. With a limit of 2 the client gets both
    // echoes and then the close.
    if (close_after && log.messages.size() == close_after) {
      std::tie(log.read) = co_await ws.async_close(websocket::close_code::normal, use_tuple);
      co_return;
    }
  }
}

// Sends each message and reads its echo, then closes, unless the server closed first.
template <class WsStream>
net::awaitable<void> echo_client(WsStream& ws, std::vector<std::string> messages, ClientLog& log) {
  // "localhost" becomes the Host field of the upgrade request and "/ws" its target.
  std::tie(log.upgrade) = co_await ws.async_handshake("localhost", "/ws", use_tuple);
  if (log.upgrade) co_return;
  // One message is outstanding at a time. If the server closes after two of three, the third
  // message gets no echo: its read fails with websocket::error::closed, which goes into log.close.
  for (const auto& message : messages) {
    auto [ec, n] = co_await ws.async_write(net::buffer(message), use_tuple);
    if (ec) co_return;
    boost::beast::flat_buffer buffer;
    std::tie(ec, n) = co_await ws.async_read(buffer, use_tuple);
    if (ec) {
      log.close = ec;
      co_return;
    }
    log.echoes.push_back(boost::beast::buffers_to_string(buffer.data()));
  }
  boost::beast::flat_buffer buffer;
  // After a close by the server the WebSocket is no longer open, and closing again would overwrite
  // the logged reason.
  if (ws.is_open()) std::tie(log.close) = co_await ws.async_close(websocket::close_code::normal, use_tuple);
}

net::awaitable<void> raw_key_client(tcp::socket socket, std::shared_ptr<const ClientConfig> config,
                                    std::vector<std::string> messages, ClientLog& log) {
  // The WebSocket owns the TLS stream, which owns the socket; all of it goes when this coroutine
  // ends.
  websocket::stream<Stream> ws(std::move(socket), std::move(config));
  std::tie(log.handshake) = co_await ws.next_layer().async_handshake(use_tuple);
  if (log.handshake) co_return;
  co_await echo_client(ws, std::move(messages), log);
}

// Without a handler that rethrows, an exception in a task would not reach the test; this way it
// comes out of io.run().
void spawn(net::io_context& io, net::awaitable<void> task) {
  net::co_spawn(io, std::move(task), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
}

// gtest builds a new fixture for each test, so neither the io_context nor the server key carries
// over between tests.
class StreamTest : public ::testing::Test {
 protected:
  // The false asks for no client key, which the peer-port test turns on. The error text is
  // evaluated just when the check fails.
  std::shared_ptr<const ServerConfig> raw_server(const Ed25519Key& key) {
    auto config = server_tls_config(key, false, {"http/1.1"});
    EXPECT_TRUE(config) << config.error().to_string();
    return *config;
  }
  // Without a pin the client has no expected key in advance. The nullopt in the middle means that
  // it offers no key of its own.
  ClientTls client(std::optional<RawKey> pin) {
    auto config = client_tls_config(pin, std::nullopt, {"http/1.1"});
    EXPECT_TRUE(config) << config.error().to_string();
    return *config;
  }
  // One raw-key WebSocket session of `messages` against a server holding `key`.
  std::pair<ServerLog, ClientLog> session(const Ed25519Key& key, const ClientTls& tls,
                                          std::vector<std::string> messages, std::size_t server_closes_after = 0) {
    ServerLog server;
    ClientLog client;
    auto [client_socket, server_socket] = socket_pair(io);
    // The null second member leaves the server with its raw key and no certificate to fall back
    // on.
    spawn(io, echo_server(std::move(server_socket), ServerChoice{raw_server(key), nullptr}, server,
                          server_closes_after));
    spawn(io, raw_key_client(std::move(client_socket), tls.config, std::move(messages), client));
    // Returns when both coroutines are done, after which the logs they refer to can be copied out.
    // A test may call session() again, which needs the restart.
    io.run();
    io.restart();
    return {server, client};
  }

  net::io_context io;
  Ed25519Key server_key = random_key();
};

TEST_F(StreamTest, PinnedClientCarriesWebSocketEchoAndClosesCleanly) {
  auto tls = client(server_key.public_key());
  // The long message cannot fit one TLS record, whose limit is 16384 bytes of plaintext: 100000
  // bytes take at least seven. The empty one checks that a message without payload still comes
  // back as a message.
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
  // The side that starts the close sees success, while the other side's pending read reports
  // closed.
  EXPECT_EQ(server.read, websocket::error::closed) << server.read.message();
  EXPECT_EQ(tls.presented->get(), server_key.public_key());
}

// The limit is 2 with three messages to send, so the server must log two and the third must go
// unanswered. The close results are the reverse of those in a client-initiated close.
TEST_F(StreamTest, ServerInitiatedCloseIsCleanOnBothSides) {
  auto tls = client(server_key.public_key());
  auto [server, client] = session(server_key, tls, {"one", "two", "three"}, 2);
  EXPECT_EQ(server.messages, (std::vector<std::string>{"one", "two"}));
  EXPECT_FALSE(server.read) << server.read.message();  // the server's own close completed
  EXPECT_EQ(client.close, websocket::error::closed) << client.close.message();
}

// The server proves a key other than the pinned one, so the client must stop in the handshake and
// the credential must not reach the server's log.
TEST_F(StreamTest, WrongPinFailsBeforeAnyApplicationByte) {
  Ed25519Key expected = random_key();
  auto tls = client(expected.public_key());
  auto [server, client] = session(server_key, tls, {"secret credential"});
  EXPECT_EQ(client.handshake, error::pin_mismatch) << client.handshake.message();
  EXPECT_TRUE(server.handshake);  // the client's alert ended the server's handshake
  EXPECT_TRUE(server.messages.empty());
  // The key the server showed is kept, so the caller can report it beside the pin.
  EXPECT_EQ(tls.presented->get(), server_key.public_key());
}

TEST_F(StreamTest, ServerWithoutARawKeyIsRefused) {
  auto pem = testing::self_signed_certificate(server_key);
  auto certificate = tls_config_from_pem(pem.certificate, pem.key, {"http/1.1"});
  ASSERT_TRUE(certificate);
  // With no pin, the refusal cannot be a pin mismatch; it comes from the server having just a
  // certificate to offer.
  auto tls = client(std::nullopt);
  ServerLog server;
  ClientLog client;
  auto [client_socket, server_socket] = socket_pair(io);
  spawn(io, echo_server(std::move(server_socket), ServerChoice{*certificate, nullptr}, server));
  spawn(io, raw_key_client(std::move(client_socket), tls.config, {"a"}, client));
  io.run();
  EXPECT_TRUE(client.handshake);
  EXPECT_TRUE(server.messages.empty());
  // No raw key was shown, so there is none to record.
  EXPECT_FALSE(tls.presented->get());
}

// The three sessions share one ClientTls, whose record of the presented key outlives a connection.
// The first key is stored, the same key passes again, and a different one is refused without
// replacing it.
TEST_F(StreamTest, UnpinnedClientRecordsTheFirstKeyAndRefusesAnotherOnReconnect) {
  auto tls = client(std::nullopt);
  auto [first_server, first] = session(server_key, tls, {"a"});
  EXPECT_FALSE(first.handshake);
  EXPECT_EQ(first.echoes, (std::vector<std::string>{"a"}));
  auto [same_server, same] = session(server_key, tls, {"b"});
  EXPECT_FALSE(same.handshake) << same.handshake.message();

  auto [other_server, other] = session(random_key(), tls, {"c"});
  EXPECT_EQ(other.handshake, error::two_identities);
  EXPECT_EQ(other.handshake.message(), "server presented two different identities");
  EXPECT_TRUE(other_server.messages.empty());
  EXPECT_EQ(tls.presented->get(), server_key.public_key());
}

// A browser-like client: OpenSSL, which offers no raw keys, trusting the self-signed certificate.
net::awaitable<void> certificate_client(tcp::socket socket, std::string certificate_pem,
                                        std::vector<std::string> messages, ClientLog& log) {
  // Declared before the WebSocket that uses it, so it is destroyed after it.
  net::ssl::context context(net::ssl::context::tls_client);
  // The certificate signs itself, so trusting it as an authority is what lets verify_peer succeed.
  context.add_certificate_authority(net::buffer(certificate_pem));
  context.set_verify_mode(net::ssl::verify_peer);
  websocket::stream<net::ssl::stream<tcp::socket>> ws(std::move(socket), context);
  std::tie(log.handshake) = co_await ws.next_layer().async_handshake(net::ssl::stream_base::client, use_tuple);
  if (log.handshake) co_return;
  co_await echo_client(ws, std::move(messages), log);
}

TEST_F(StreamTest, CertificateClientsAreServedOnlyWhenACertificateIsConfigured) {
  auto pem = testing::self_signed_certificate(server_key);
  auto certificate = tls_config_from_pem(pem.certificate, pem.key, {"http/1.1"});
  ASSERT_TRUE(certificate) << certificate.error().to_string();

  // The same client meets a server with and without a certificate. In the second round it can
  // accept no raw key and the server has nothing else, so both handshakes must fail.
  for (bool configured : {true, false}) {
    SCOPED_TRACE(configured ? "certificate configured" : "raw key only");
    ServerLog server;
    ClientLog client;
    auto [client_socket, server_socket] = socket_pair(io);
    ServerChoice choice{raw_server(server_key), configured ? *certificate : nullptr};
    spawn(io, echo_server(std::move(server_socket), choice, server));
    spawn(io, certificate_client(std::move(client_socket), pem.certificate, {"browser"}, client));
    io.run();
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
  auto tls = client_tls_config(server_key.public_key(), std::nullopt, {"http/1.1"});
  auto [client_socket, server_socket] = socket_pair(io);
  // The server could serve either kind here; certificate_tls staying false shows that it chose the
  // raw key.
  spawn(io, echo_server(std::move(server_socket), ServerChoice{raw_server(server_key), *certificate}, server));
  spawn(io, raw_key_client(std::move(client_socket), tls->config, {"native"}, client));
  io.run();
  EXPECT_FALSE(client.handshake) << client.handshake.message();
  EXPECT_FALSE(server.certificate_tls);
  EXPECT_EQ(client.echoes, (std::vector<std::string>{"native"}));
}

TEST_F(StreamTest, PeerPortDemandsAClientKeyAndItsProtocol) {
  const std::string peer_protocol = "wendro/peer/2";
  // The true makes the server demand a client key, and the list holds the one protocol that it
  // accepts.
  auto server_config = server_tls_config(server_key, true, {peer_protocol});
  ASSERT_TRUE(server_config);
  Ed25519Key client_key = random_key();
  struct Case {
    const char* name;
    bool with_key;
    std::vector<std::string> alpn;
    bool accepted;
  };
  // The first case meets both demands; each of the others breaks one and keeps the other, so a
  // failure points to the demand that was not enforced.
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
    // Starts from an error because success is the default value: an accepted case must not pass
    // when a handler did not run.
    error_code server_ec = net::error::would_block, client_ec = net::error::would_block;
    server.async_handshake([&](error_code ec) { server_ec = ec; });
    client.async_handshake([&](error_code ec) { client_ec = ec; });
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
      // A refused client's key is not reported, even where it was the protocol that failed.
      EXPECT_FALSE(server.peer_key());
      if (!client_ec) {
        // A TLS 1.3 client finishes before the server judges its certificate; the server's
        // alert then ends the client's first read.
        char byte;
        // io.run() has to complete this read before the block ends, since the handler writes
        // through references and the byte is a local.
        client.async_read_some(net::buffer(&byte, 1), [&](error_code ec, std::size_t) { client_ec = ec; });
        io.run();
        io.restart();
      }
      EXPECT_TRUE(client_ec);
      // The client must see a failure, not what an orderly close would look like.
      EXPECT_NE(client_ec, net::error::eof);
    }
  }
}

// Both ends write a large stream and read the other's at the same time; neither may stall
// behind its own writer.
TEST_F(StreamTest, SimultaneousBulkTransferBothWays) {
  auto tls = client(server_key.public_key());
  auto [client_socket, server_socket] = socket_pair(io);
  Stream server(std::move(server_socket), ServerChoice{raw_server(server_key), nullptr});
  Stream client(std::move(client_socket), tls.config);
  // 8 MiB is at least 512 full TLS records each way, so reads and writes have many chances to
  // interleave.
  const std::size_t size = 8 * 1024 * 1024;
  std::string to_server(size, 'c'), to_client(size, 's');
  // The changed last byte shows that the end of the data arrived in its place; the different fill
  // letters would expose data returned to its sender.
  to_server[size - 1] = 'C';
  to_client[size - 1] = 'S';
  std::string at_server(size, 0), at_client(size, 0);
  // Three slots per side, for handshake, write and read: the server uses 0 to 2 and the client 3
  // to 5.
  error_code errors[6];
  auto run_side = [&](Stream& stream, std::string& out, std::string& in, error_code* ec) -> net::awaitable<void> {
    std::tie(ec[0]) = co_await stream.async_handshake(use_tuple);
    if (ec[0]) co_return;
    auto writer = [&]() -> net::awaitable<void> {
      auto [e, n] = co_await net::async_write(stream, net::buffer(out), use_tuple);
      ec[1] = e;
    };
    // Started as a separate coroutine so that the read below begins without waiting for the write
    // to finish.
    net::co_spawn(io, writer(), net::detached);
    auto [e, n] = co_await net::async_read(stream, net::buffer(in), use_tuple);
    ec[2] = e;
  };
  spawn(io, run_side(server, to_client, at_server, errors));
  spawn(io, run_side(client, to_server, at_client, errors + 3));
  io.run();
  for (auto& ec : errors) EXPECT_FALSE(ec) << ec.message();
  // Compared as a bool so that a failure does not print megabytes of text.
  EXPECT_TRUE(at_server == to_server);
  EXPECT_TRUE(at_client == to_client);
}

TEST_F(StreamTest, ShutdownSendsCloseNotifyBothWays) {
  auto tls = client(server_key.public_key());
  auto [client_socket, server_socket] = socket_pair(io);
  Stream server(std::move(server_socket), ServerChoice{raw_server(server_key), nullptr});
  Stream client(std::move(client_socket), tls.config);
  // The shutdown results start as would_block because success is expected of them; server_read can
  // start empty because an eof is expected.
  error_code client_shutdown = net::error::would_block, server_read, server_shutdown = net::error::would_block;
  auto client_side = [&]() -> net::awaitable<void> {
    co_await client.async_handshake(use_tuple);
    co_await net::async_write(client, net::buffer("last words", 10), use_tuple);
    std::tie(client_shutdown) = co_await client.async_shutdown(use_tuple);
  };
  auto server_side = [&]() -> net::awaitable<void> {
    co_await server.async_handshake(use_tuple);
    char buffer[10];
    co_await net::async_read(server, net::buffer(buffer), use_tuple);
    // The client's close_notify reads as a clean end of stream.
    std::tie(server_read, std::ignore) = co_await server.async_read_some(net::buffer(buffer), use_tuple);
    // The server answers with its own shutdown after it has seen the client's, so both directions
    // end in an orderly way.
    std::tie(server_shutdown) = co_await server.async_shutdown(use_tuple);
  };
  spawn(io, client_side());
  spawn(io, server_side());
  io.run();
  EXPECT_FALSE(client_shutdown) << client_shutdown.message();
  EXPECT_EQ(server_read, net::error::eof) << server_read.message();
  EXPECT_FALSE(server_shutdown) << server_shutdown.message();
}

TEST_F(StreamTest, TransportClosedWithoutCloseNotifyIsTruncation) {
  auto tls = client(server_key.public_key());
  auto [client_socket, server_socket] = socket_pair(io);
  Stream server(std::move(server_socket), ServerChoice{raw_server(server_key), nullptr});
  Stream client(std::move(client_socket), tls.config);
  error_code read_ec;
  auto client_side = [&]() -> net::awaitable<void> {
    co_await client.async_handshake(use_tuple);
    // Closes the TCP socket directly, below TLS, so the server sees the connection end without a
    // close_notify.
    client.next_layer().close();
  };
  auto server_side = [&]() -> net::awaitable<void> {
    co_await server.async_handshake(use_tuple);
    char buffer[10];
    std::tie(read_ec, std::ignore) = co_await server.async_read_some(net::buffer(buffer), use_tuple);
  };
  spawn(io, client_side());
  spawn(io, server_side());
  io.run();
  // This must differ from the eof of an orderly shutdown, or a cut connection could pass for a
  // complete message.
  EXPECT_EQ(read_ec, error::stream_truncated) << read_ec.message();
}

// WebSocket time-outs close the TCP socket beneath the TLS stream.
TEST_F(StreamTest, WebSocketTimeoutReachesTheSocket) {
  auto tls = client(server_key.public_key());
  auto [client_socket, server_socket] = socket_pair(io);
  Stream server(std::move(server_socket), ServerChoice{raw_server(server_key), nullptr});
  websocket::stream<Stream> ws(std::move(client_socket), tls.config);
  websocket::stream_base::timeout timeout = websocket::stream_base::timeout::suggested(boost::beast::role_type::client);
  // Shortens the limit for the upgrade so that the test ends quickly; the other suggested settings
  // stay.
  timeout.handshake_timeout = std::chrono::milliseconds(200);
  ws.set_option(timeout);
  error_code upgrade;
  auto client_side = [&]() -> net::awaitable<void> {
    co_await ws.next_layer().async_handshake(use_tuple);
    std::tie(upgrade) = co_await ws.async_handshake("localhost", "/ws", use_tuple);
  };
  // The server object stays in scope with its socket open, so it is the time-out, not a
  // disconnect, that ends the client's wait.
  server.async_handshake([](error_code) {});  // then never answers the upgrade
  spawn(io, client_side());
  io.run();
  EXPECT_EQ(upgrade, boost::beast::error::timeout) << upgrade.message();
  // The first next_layer() is the TLS stream, the second the TCP socket.
  EXPECT_FALSE(ws.next_layer().next_layer().is_open());
}

// Any Asio stream can carry the TLS stream, here Beast's TCP stream with its own time-outs.
TEST_F(StreamTest, RunsOverBeastTcpStream) {
  using TcpTls = basic_stream<boost::beast::tcp_stream>;
  auto tls = client(server_key.public_key());
  auto [client_socket, server_socket] = socket_pair(io);
  // Three layers are built here: the WebSocket holds the TLS stream, which holds Beast's TCP
  // stream.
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
    // The buffer still holds the first message, which does no harm because this read is expected
    // to end with the client's close.
    std::tie(server_end, std::ignore) = co_await server.async_read(buffer, use_tuple);
  };
  auto client_side = [&]() -> net::awaitable<void> {
    co_await client.next_layer().async_handshake(use_tuple);
    co_await client.async_handshake("localhost", "/ws", use_tuple);
    // The temporary string lives until the whole co_await expression is done, so the buffer stays
    // valid during the write.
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
  // Reaches through TLS and the TCP stream to the socket, which must be closed once the WebSocket
  // close has finished.
  EXPECT_FALSE(client.next_layer().next_layer().socket().is_open());
}

// No handshake is started on either end, so the stream itself must refuse the read and still
// report it through the handler.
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
