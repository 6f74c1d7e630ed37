#include "util/net/address_text.hpp"

#include <boost/asio/ip/tcp.hpp>

namespace wendro::net {
namespace ip = boost::asio::ip;

ip::address unmapped(const ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  return address;
}

std::string host_port_text(std::string_view host, std::uint16_t port) {
  std::string out;
  const bool bracket = host.find(':') != std::string_view::npos && !host.starts_with('[');
  if (bracket) out += '[';
  out += host;
  if (bracket) out += ']';
  out += ':';
  out += std::to_string(port);
  return out;
}

std::string address_port_text(const ip::address& address, std::uint16_t port) {
  return host_port_text(unmapped(address).to_string(), port);
}

std::string endpoint_text(const ip::tcp::endpoint& endpoint) { return address_port_text(endpoint.address(), endpoint.port()); }

}  // namespace wendro::net
