#pragma once
// The QUIC transport's endpoint: QUIC connections under one Ed25519 key over a datagram path,
// with the datagrams of every connection routed by their connection ids, the connections'
// timers run, and the handshake's raw-key check against the endpoint id dialled.

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "tunnel/transport/p2p_transport.hpp"
#include "util/error.hpp"
#include "util/identity/node_identity.hpp"

namespace wendro::tunnel {

struct QuicEndpointOptions {
  // The protocols accepted, in order of preference; none makes a dial-only endpoint.
  std::vector<std::string> alpns;
  // The UDP address to bind ("host:port"; port 0 picks one).
  std::string bind_address = "0.0.0.0:0";
  // The relay this endpoint registers with and reaches relayed endpoints through.
  std::optional<std::string> relay_url;
  // Trust anchors (PEM) for an https relay in place of the system's; empty: the system's.
  std::string relay_ca_file;
};

Result<std::shared_ptr<Endpoint>> bind_quic_endpoint(const boost::asio::any_io_executor& executor,
                                                     const identity::IdentityKeyPair& key,
                                                     QuicEndpointOptions options);

}  // namespace wendro::tunnel
