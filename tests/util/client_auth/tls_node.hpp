#pragma once
// A node on 127.0.0.1 speaking raw-key TLS and WebSocket, for the connect tests: it answers
// each text frame of one connection with the frames its script returns, until the client goes.
// Its WebSocket is compiled here (tls_node.cpp, tls_node_accept.cpp), not in the test files.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream_fwd.hpp>

#include "util/identity/node_identity.hpp"
#include "util/json/value.hpp"
#include "util/net/byte_stream.hpp"
#include "util/tls/config.hpp"

namespace wendro::client_auth::testing {

// What the node saw of a connection.
struct NodeLog {
  bool tls_done = false;
  bool upgraded = false;
  std::vector<std::string> received;  // text frames, as sent
};

using NodeWebSocket = boost::beast::websocket::stream<net::ByteStream&>;
boost::asio::awaitable<net::error_code> accept_websocket(NodeWebSocket& ws);

class TlsNode {
 public:
  using Script = std::function<std::vector<std::string>(const json::Value&)>;

  TlsNode(boost::asio::io_context& io, const identity::IdentityKeyPair& key, Script script);
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  const NodeLog& log() const { return log_; }

 private:
  boost::asio::awaitable<void> serve();

  boost::asio::ip::tcp::acceptor acceptor_;
  tls::ServerChoice choice_;
  Script script_;
  NodeLog log_;
};

}  // namespace wendro::client_auth::testing
