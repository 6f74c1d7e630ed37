#pragma once
// The one form of an address in text: an IPv4-mapped IPv6 address is its IPv4 address, and an
// address joined with a port puts an IPv6 address in brackets ("[::1]:47393"), so the port
// cannot be read as part of the address.

#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace wendro::net
