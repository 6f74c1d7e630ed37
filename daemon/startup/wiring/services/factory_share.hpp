#pragma once
// Factory sharing wired into the daemon: its services built beside the factory engine, the
// handshake's admission of partners' nodes, the factory requests' hook and the share gateways.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

namespace wendro::daemon::server {
class PeerForwarder;
}
namespace wendro::factory {
struct FactoryRequestServices;
}
namespace wendro::factory_share {
struct ShareServices;
}

namespace wendro::daemon {

struct ServerState;

// Sets `state->factory_shares` and the handshake's share admission (nothing without the factory).
void make_factory_shares(const std::shared_ptr<ServerState>& state);
// The factory's share hook, with the cluster's forwarder for requests that go to another node.
void bind_share_requests(const ServerState& state, factory::FactoryRequestServices& services,
                         std::shared_ptr<server::PeerForwarder> cluster);
// Starts the share gateways.
void start_factory_shares(const std::shared_ptr<ServerState>& state, const boost::asio::any_io_executor& executor);

}  // namespace wendro::daemon
