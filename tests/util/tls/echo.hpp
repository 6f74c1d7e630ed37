#pragma once
// A TLS WebSocket echo over a loopback pair, for the stream tests. The WebSocket runs over
// net::ByteStream, as every WebSocket of ours does, so its templates are compiled once here
// (echo_accept.cpp, echo_server.cpp,
// echo_timed_upgrade.cpp) and in util/net, never in a test file; the clients use net::WebSocket.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <gtest/gtest.h>

#include "tests/support/tls_byte_stream.hpp"
#include "tests/util/tls/fixture.hpp"
#include "util/net/byte_stream.hpp"
#include "util/tls/config.hpp"

namespace wendro::tls::testing {

using boost::system::error_code;

using wendro::test_support::TlsByteStream;

struct ServerLog {
  error_code handshake;
  error_code accept;
  error_code read;  // how the message loop ended
  std::vector<std::string> messages;
  std::optional<RawKey> peer_key;
  std::string alpn;
  bool certificate_tls = false;
};

struct ClientLog {
  error_code handshake;
  error_code upgrade;
  error_code close;
  std::vector<std::string> echoes;
};

// Accepts TLS and a WebSocket, echoes every message until the client closes; with
// `close_after` set it closes the WebSocket itself after that many messages.
boost::asio::awaitable<void> echo_server(boost::asio::ip::tcp::socket socket, ServerChoice choice, ServerLog& log,
                                         std::size_t close_after = 0);

// Our TLS client: the handshake, then each message sent and its echo read, then a close
// (unless the server closed first).
boost::asio::awaitable<void> raw_key_client(boost::asio::ip::tcp::socket socket,
                                            std::shared_ptr<const ClientConfig> config,
                                            std::vector<std::string> messages, ClientLog& log);

// A browser-like client: OpenSSL, which offers no raw keys, trusting the self-signed certificate.
boost::asio::awaitable<void> certificate_client(boost::asio::ip::tcp::socket socket, std::string certificate_pem,
                                                std::vector<std::string> messages, ClientLog& log);

// The WebSocket half of both clients: the upgrade, each message and its echo, the close.
boost::asio::awaitable<void> echo_client(std::unique_ptr<net::ByteStream> stream, std::vector<std::string> messages,
                                         ClientLog& log);

// A WebSocket upgrade over `stream` under Beast's handshake time-out of `limit`.
boost::asio::awaitable<error_code> upgrade_within(net::ByteStream& stream, std::chrono::milliseconds limit);

// Runs the task on the loop; an exception it throws leaves the loop's run.
void spawn(boost::asio::io_context& io, boost::asio::awaitable<void> task);

class StreamTest : public ::testing::Test {
 protected:
  std::shared_ptr<const ServerConfig> raw_server(const Ed25519Key& key);
  ClientTls client(std::optional<RawKey> pin);
  // One raw-key WebSocket session of `messages` against a server holding `key`.
  std::pair<ServerLog, ClientLog> session(const Ed25519Key& key, const ClientTls& tls,
                                          std::vector<std::string> messages, std::size_t server_closes_after = 0);

  boost::asio::io_context io;
  Ed25519Key server_key = random_key();
};

}  // namespace wendro::tls::testing
