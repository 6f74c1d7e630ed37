#pragma once
// Dialing a node for a command: plain WebSocket to loopback, raw-key TLS elsewhere (or with
// --tls), with the identity checks that come before the token: a pinned identity must match, a
// recorded one must match or be proved again with the token, and a first contact is proved
// with the token and recorded. The token itself is never sent here.

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "client/connection/pin_registry.hpp"
#include "util/client_auth/connect_node.hpp"

namespace wendro::client {

struct DialTarget {
  std::string host;
  std::uint16_t port = 9178;
  bool tls = false;  // --tls: TLS even to loopback
  std::string token;
};

// The open, checked connection; what it says on standard error (warnings) is printed here.
boost::asio::awaitable<Result<client_auth::ConnectedNode>> connect_checked(DialTarget target,
                                                                          const PinRegistry& registry);

}  // namespace wendro::client
