#pragma once
// The Docker source of node discovery: the running containers that can be reached on the
// client port (a published host port, else the container's own address), each asked who it is.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/discovery/environment.hpp"
#include "daemon/discovery/records.hpp"
#include "util/json/value.hpp"

namespace wendro::daemon::discovery {

struct ContainerAddress {
  std::string address;  // host:port
  std::string name;     // without its leading '/'
  bool operator==(const ContainerAddress&) const = default;
};

// Where each container of `docker inspect`'s array answers on the client port; containers
// without a usable binding or network address are left out.
std::vector<ContainerAddress> container_addresses(const json::Value& inspect, std::uint16_t client_port);

boost::asio::awaitable<SourceFindings> discover_docker(const DiscoveryEnvironment& env, std::uint16_t client_port);
boost::asio::awaitable<DiscoveredNode> probe_docker_container(std::string address, std::string name);

}  // namespace wendro::daemon::discovery
