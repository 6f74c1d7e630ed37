#pragma once
// Values derived from a loaded configuration that the loader and the hot reload need: the
// plaintext networks and the weak-token warnings.

#include <cstdint>
#include <optional>
#include <set>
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

// The nodes allowed to control this one: from its trust zone when it has one, else
// `[cluster] controllers`; none (no restriction) without either or without `[cluster]`.
std::optional<std::set<Uuid>> configured_id_set(const DaemonConfig& config);

// The IP addresses among peer addresses ("host:port", "[v6]:port", "v6", "[v6]", "v4"); host
// names give nothing.
std::set<boost::asio::ip::address> peer_exemption_set(const std::vector<std::string>& addresses);

// WARN for a node token or cluster token shorter than 32 characters.
void warn_weak_tokens(const DaemonConfig& config);

}  // namespace wendro::config
