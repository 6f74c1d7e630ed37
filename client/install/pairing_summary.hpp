#pragma once
// What `wendro install` prints about pairing once the daemon runs: the kind of pairing set,
// a pairing link carrying the node's identity, name and address (and the code), the code's
// expiry, and the warning that the code or password gives control of the node and cluster.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/console.hpp"

namespace wendro::client::install {

struct InstallPairing {
  std::optional<std::string> code;  // absent: a custom password was set
  std::optional<std::int64_t> expires_at;  // Unix ms
};

// Percent-encoding with the RFC 3986 unreserved set kept; upper-case hex digits.
std::string pair_link_encode(std::string_view text);
// "wendro://pair?v=1&id=..&name=..&addr=..[&code=..]".
std::string pairing_link(std::string_view identity, std::string_view name, std::string_view address,
                         const std::optional<std::string>& code);
// The "host:port" a link names for a bind address: this machine's name for a wildcard or empty
// bind, an IPv6 address in brackets.
std::string pairing_address(std::string_view bind, std::uint16_t port, std::string_view host_name);
// Where the installer reaches the daemon on this machine for a bind address.
std::string local_connect_host(std::string_view bind);

void print_pairing_summary(const Console& console, const InstallPairing& pairing,
                           const std::optional<std::string>& identity, std::string_view name, std::string_view bind,
                           std::uint16_t port, std::string_view host_name);

}  // namespace wendro::client::install
