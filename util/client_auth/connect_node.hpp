#pragma once
// Opening a node's client port: plain WebSocket on loopback, raw-key TLS with identity pinning
// elsewhere. Nothing of the application (no credential, nonce or message) is sent here, so a
// pin mismatch is always reported before anything is disclosed.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "util/client_auth/client_auth.hpp"
#include "util/client_auth/handshake_link.hpp"
#include "util/identity/node_identity.hpp"
#include "util/net/websocket/websocket.hpp"

namespace wendro::client_auth {

struct ConnectTarget {
  std::string host;
  std::uint16_t port = 9178;
  bool force_tls = false;
  std::optional<identity::NodeIdentity> pin;  // none accepts the key the node presents
  std::chrono::milliseconds timeout{15000};
};

// An open WebSocket to a node, the link the handshake speaks over it, and for TLS the identity
// the node presented (none for plain connections).
class ConnectedNode {
 public:
  explicit ConnectedNode(std::unique_ptr<net::WebSocket> ws,
                         std::optional<identity::NodeIdentity> presented = std::nullopt);

  HandshakeLink& link() { return *link_; }
  const std::optional<identity::NodeIdentity>& presented() const { return presented_; }
  net::WebSocket& socket() { return *ws_; }

 private:
  std::unique_ptr<net::WebSocket> ws_;
  std::unique_ptr<HandshakeLink> link_;
  std::optional<identity::NodeIdentity> presented_;
};

// Plain when the host is loopback and TLS is not forced; otherwise raw-key TLS 1.3 checked
// against the target's pin. Fails with the identity-changed refusal when the node presents
// another key than the pin, else with a plain error naming the address.
boost::asio::awaitable<HandshakeResult<ConnectedNode>> open_node_socket(ConnectTarget target);

// TCP and the WebSocket upgrade at ws://host:port/ws under one deadline.
boost::asio::awaitable<Result<std::unique_ptr<net::WebSocket>>> connect_node_plain(std::string host,
                                                                                  std::uint16_t port,
                                                                                  std::chrono::milliseconds timeout);

}  // namespace wendro::client_auth
