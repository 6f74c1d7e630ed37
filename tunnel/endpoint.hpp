#pragma once
// Binding a tunnel endpoint: the node's listening endpoint and the dialer's dial-only one are
// both bound here, under an Ed25519 key (the endpoint id is its public half) and one relay.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "tunnel/classify.hpp"
#include "tunnel/transport/p2p_transport.hpp"
#include "util/error.hpp"
#include "util/identity/node_identity.hpp"

namespace wendro::tunnel {

// What a listening endpoint accepts, in this order.
inline constexpr std::array<std::string_view, 4> kTunnelAlpns = {kTunnelClientAlpn, kPeerAlpn, kWebRelayAlpn,
                                                                 kWebRelayHttpAlpn};

// `accept` registers the four protocols; without it the endpoint is dial-only and refuses every
// incoming connection. A relay URL that is not a URL fails before anything is bound ("invalid
// tunnel relay URL"); a failed bind says that binding the peer-to-peer endpoint failed.
Result<std::shared_ptr<Endpoint>> bind_tunnel_endpoint(const boost::asio::any_io_executor& executor,
                                                       const identity::IdentityKeyPair& identity,
                                                       const std::optional<std::string>& relay_url, bool accept);

// Checks a relay URL as the endpoint takes it.
Result<void> check_tunnel_relay_url(const std::string& url);

}  // namespace wendro::tunnel
