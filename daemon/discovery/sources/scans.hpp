#pragma once
// The two scanning sources of node discovery: the loopback ports of this machine, and every
// host of the /24 networks of its private IPv4 addresses on the client port.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "daemon/discovery/records.hpp"

namespace wendro::daemon::discovery {

inline constexpr std::uint16_t kLocalhostFirstPort = 9100;
inline constexpr std::uint16_t kLocalhostLastPort = 9400;

// 10/8, 172.16/12 or 192.168/16.
bool is_private_ipv4(const boost::asio::ip::address_v4& address);
// This machine's private IPv4 addresses, each once, in the order the interfaces give them.
std::vector<boost::asio::ip::address_v4> local_private_ipv4s();

// 127.0.0.1 on 9100 to 9400 except the client port: 500 ms per connection attempt, then the
// identity probe on each open port.
boost::asio::awaitable<SourceFindings> discover_localhost(std::uint16_t client_port);
boost::asio::awaitable<std::optional<DiscoveredNode>> probe_localhost_port(std::string address);

// Hosts 1 to 254 of each address's /24 (the first address of a network stands for it and is
// skipped itself) on the client port: 300 ms per attempt. "subnet" for 172.x networks, "lan"
// for the others.
boost::asio::awaitable<SourceFindings> discover_subnet(std::uint16_t client_port,
                                                       std::vector<boost::asio::ip::address_v4> addresses);
boost::asio::awaitable<std::optional<DiscoveredNode>> probe_subnet_host(std::string address, std::string source,
                                                                       boost::asio::ip::address_v4 host);

}  // namespace wendro::daemon::discovery
