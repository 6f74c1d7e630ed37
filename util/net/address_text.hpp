#pragma once
// The one form of an address in text: an IPv4-mapped IPv6 address is its IPv4 address, and an
// address joined with a port puts an IPv6 address in brackets ("[::1]:47393"), so the port
// cannot be read as part of the address.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "util/net/socket_fwd.hpp"

namespace wendro::net {

// The IPv4 address an IPv4-mapped IPv6 address stands for; any other address as it is.
boost::asio::ip::address unmapped(const boost::asio::ip::address& address);

// "host:port", with a host holding a colon (an IPv6 address in text) in brackets.
std::string host_port_text(std::string_view host, std::uint16_t port);
// The address (unmapped) and the port.
std::string address_port_text(const boost::asio::ip::address& address, std::uint16_t port);
std::string endpoint_text(const net::TcpEndpoint& endpoint);

// A container or cluster bridge network's address, reachable only from that network:
// 172.16.0.0/12, 10.42.0.0/16 and 10.43.0.0/16 in dotted text. IPv6 and names are not.
bool is_bridge_address(std::string_view host);
// "host:port" for each host in order that another machine could dial: loopback hosts left
// out, and bridge addresses too when `skip_bridges` is set.
std::vector<std::string> host_port_endpoints(const std::vector<std::string>& hosts, std::uint16_t port, bool skip_bridges);

}  // namespace wendro::net
