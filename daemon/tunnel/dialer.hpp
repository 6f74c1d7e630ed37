#pragma once
// The node's opener of outgoing tunnel streams: each open makes a new connection to the remote
// endpoint by id (through the given relay, or the dialer's own), opens one stream on it and hands
// back the pumped stream. Built over the listening endpoint, or dial-only: then the first open
// binds an endpoint of its own under the node's key and keeps it. An empty relay URL: none.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "cluster/link/peer_transport.hpp"
#include "tunnel/pump.hpp"
#include "tunnel/transport/p2p_transport.hpp"
#include <mutex>
#include "util/identity/node_identity.hpp"

namespace wendro::daemon::tunnel {

using wendro::tunnel::EndpointAddr;
using wendro::tunnel::TunnelSocket;

class TunnelDialer final : public cluster::TunnelDialer {
 public:
  static std::shared_ptr<TunnelDialer> dial_only(boost::asio::any_io_executor executor,
                                                 identity::IdentityKeyPair identity, std::string relay_url);
  static std::shared_ptr<TunnelDialer> with_endpoint(boost::asio::any_io_executor executor,
                                                     std::shared_ptr<wendro::tunnel::Endpoint> endpoint,
                                                     std::string relay_url);

  boost::asio::awaitable<Result<std::unique_ptr<TunnelSocket>>> open_tunnel_stream(
      std::string endpoint_id, std::optional<std::string> relay_url, std::string protocol);
  // A peer link's stream ("wendro/peer/2"), as the cluster transport speaks it.
  boost::asio::awaitable<Result<std::unique_ptr<net::WebSocket>>> open_peer_stream(
      std::string endpoint_id, std::optional<std::string> relay_url) override;
  // A client connection's stream ("zaph/tunnel/1"): the remote serves it as it serves its
  // client port, and its text frames carry the client protocol.
  boost::asio::awaitable<Result<std::unique_ptr<net::WebSocket>>> open_client_stream(
      std::string endpoint_id, std::optional<std::string> relay_url);

  TunnelDialer(boost::asio::any_io_executor executor, std::optional<identity::IdentityKeyPair> identity,
               std::string relay_url, std::shared_ptr<wendro::tunnel::Endpoint> endpoint);

 private:
  boost::asio::awaitable<Result<std::shared_ptr<wendro::tunnel::Endpoint>>> endpoint();
  // A new connection to the endpoint and one stream opened on it.
  boost::asio::awaitable<Result<wendro::tunnel::StreamPair>> open_stream(std::string endpoint_id,
                                                                         std::optional<std::string> relay_url,
                                                                         std::string protocol);

  boost::asio::any_io_executor executor_;
  std::optional<identity::IdentityKeyPair> identity_;
  std::string relay_url_;
  std::mutex binding_;  // one initialisation at a time (binding does not wait)
  std::shared_ptr<wendro::tunnel::Endpoint> endpoint_;
};

// The remote's address: its id (64 hex characters, white space around it ignored) and relay.
Result<EndpointAddr> tunnel_endpoint_addr(std::string_view endpoint_id, const std::optional<std::string>& relay_url);

// The node-wide dialer: the first one published stays while its owner holds it (the run: a
// dialer outliving the event loop would outlive its sockets).
void publish_tunnel_dialer(std::shared_ptr<TunnelDialer> dialer);
std::shared_ptr<TunnelDialer> published_tunnel_dialer();
// A client connection to the node whose endpoint id is given, through the node-wide dialer;
// "this node has no tunnel dialer" when none is published. The tunnel's handshake proves the
// remote holds that endpoint's key.
boost::asio::awaitable<Result<std::unique_ptr<net::WebSocket>>> dial_tunnel_client(
    std::string endpoint_id, std::optional<std::string> relay_url);

// Waits (at most `limit`) until every client stream this node dialed has ended. The stop waits
// for it before the main loop goes: a stream still open then would be torn down with the loop,
// its endpoint's tasks already gone.
boost::asio::awaitable<void> dialed_client_streams_ended(std::chrono::milliseconds limit);
// The halves (two a stream) of those streams still open.
std::size_t open_dialed_client_halves();

}  // namespace wendro::daemon::tunnel
