#pragma once
// A datagram path through a relay: QUIC datagrams ride in WebSocket messages to the relay URL,
// which forwards them by endpoint id. The path keeps its relay connection up itself (connect,
// prove the key, forward; again after a failure, with back-off), and drops what it is given
// while the relay is unreachable: QUIC sends it again.

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "tunnel/transport/paths.hpp"
#include "util/identity/node_identity.hpp"

namespace wendro::tunnel {

class RelayPath : public DatagramPath {
 public:
  // The address a remote endpoint has on this path (a synthetic IPv6 address from its id).
  virtual PathAddress address_of(const crypto::Key32& id) = 0;
};

// Checks the URL (http or https, with a host) before anything is started. An https relay's
// certificate must lead to the system's trust anchors, or to those of `ca_file` (PEM) when given.
Result<std::unique_ptr<RelayPath>> start_relay_path(const boost::asio::any_io_executor& executor,
                                                    const identity::IdentityKeyPair& key, const std::string& url,
                                                    const std::string& ca_file = {});

}  // namespace wendro::tunnel
