/*
 * Turns addresses and host names into "host:port" text and picks out hosts by their textual form.
 * Endpoints and addresses pass through unmapped() before host_port_text() joins them with the
 * port, while host lists are filtered as plain strings and never parsed as addresses.
 */
#include "util/net/address_text.hpp"

#include <optional>

#include <boost/asio/ip/tcp.hpp>

#include "util/http/loopback.hpp"

namespace wendro::net {
namespace ip = boost::asio::ip;

ip::address unmapped(const ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  return address;
}

std::string host_port_text(std::string_view host, std::uint16_t port) {
  std::string out;
  // A host that already starts with a bracket is not wrapped twice.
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

namespace {

// The dot-separated part of `text` after `prefix`, as a number of at most three digits.
std::optional<unsigned> part_after(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return std::nullopt;
  std::string_view part = text.substr(prefix.size());
  part = part.substr(0, part.find('.'));
  // Three digits keep the number at 999 or less, so it cannot overflow.
  if (part.empty() || part.size() > 3) return std::nullopt;
  unsigned n = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

}  // namespace

bool is_bridge_address(std::string_view host) {
  if (auto n = part_after(host, "172.")) return *n >= 16 && *n <= 31;
  if (auto n = part_after(host, "10.")) return *n == 42 || *n == 43;
  return false;
}

std::vector<std::string> host_port_endpoints(const std::vector<std::string>& hosts, std::uint16_t port, bool skip_bridges) {
  std::vector<std::string> out;
  // Duplicates are kept, and the result is empty when every host is filtered out.
  for (const auto& host : hosts) {
    if (http::is_loopback_host(host)) continue;
    if (skip_bridges && is_bridge_address(host)) continue;
    out.push_back(host_port_text(host, port));
  }
  return out;
}

}  // namespace wendro::net
