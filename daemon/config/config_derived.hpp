#pragma once
// Values derived from a loaded configuration that the loader and the hot reload need: the
// plaintext networks and the weak-token warnings.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "daemon/config/daemon_config.hpp"

namespace wendro::config {

// An address with a prefix length, host bits cleared.
struct IpNetwork {
  boost::asio::ip::address address;
  std::uint8_t prefix = 0;
  bool operator==(const IpNetwork&) const = default;
  bool contains(const boost::asio::ip::address& a) const;
};

// "a.b.c.d/n", "v6/n" or a single address; IPv4-mapped IPv6 forms become IPv4.
std::optional<IpNetwork> parse_network_entry(std::string_view entry);

// The entries that read, in order; the others are dropped.
std::vector<IpNetwork> parsed_plaintext_networks(const TransportSection& transport);
// One WARN per entry that does not read.
void warn_invalid_plaintext_networks(const TransportSection& transport);

// WARN for a node token or cluster token shorter than 32 characters.
void warn_weak_tokens(const DaemonConfig& config);

}  // namespace wendro::config
