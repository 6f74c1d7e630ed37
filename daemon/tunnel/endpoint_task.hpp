#pragma once
// The node's listening tunnel endpoint: bound under the node's key with back-off until it binds,
// then it publishes the dialer over it and hands every incoming connection to an acceptor task
// of its own, refusing them before any handshake while the daemon drains.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/tunnel/acceptor.hpp"
#include "daemon/tunnel/dialer.hpp"
#include "util/identity/node_identity.hpp"

namespace wendro::daemon::tunnel {

struct TunnelEndpointSettings {
  identity::IdentityKeyPair identity;
  std::optional<std::string> relay_url;
  std::shared_ptr<const wendro::tunnel::TrustedRelays> trusted;
  std::shared_ptr<std::atomic<bool>> draining;
  std::shared_ptr<const TunnelAcceptServices> services;
  // Hands the cluster the dialer (the dial-only one first, then the one over the bound
  // endpoint); none while clustering is off.
  std::function<void(std::shared_ptr<TunnelDialer>)> set_cluster_dialer;
  // The first delay between bind attempts (doubling, at most 300 s).
  std::chrono::seconds first_retry = std::chrono::seconds(15);
};

boost::asio::awaitable<void> run_tunnel_endpoint(boost::asio::any_io_executor executor, TunnelEndpointSettings settings);
void spawn_tunnel_endpoint(boost::asio::any_io_executor executor, TunnelEndpointSettings settings);

}  // namespace wendro::daemon::tunnel
