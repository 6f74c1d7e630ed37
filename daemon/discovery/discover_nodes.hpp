#pragma once
// The request that looks around for other daemons a user could join or adopt: five sources
// asked at once (Tailscale, the LAN by mDNS, this machine's ports, Docker, the private subnets),
// their candidates merged into one answer.

#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "daemon/discovery/environment.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/server_message/node/inspection.hpp"

namespace wendro::daemon::discovery {

struct DiscoveryServices {
  DiscoveryEnvironment env;
  std::function<std::uint16_t()> client_port;  // read under the configuration's lock
};

boost::asio::awaitable<server_message::DiscoveredNodes> discover_nodes(const DiscoveryServices& services);

void add_discovery_handlers(server::HandlerTable& table, std::shared_ptr<const DiscoveryServices> services);

}  // namespace wendro::daemon::discovery
