#pragma once
// The text sent to a client that connects without encryption from a network that may not.

#include <optional>
#include <string>

#include <boost/asio/ip/address.hpp>

namespace wendro::daemon::server {

// Names the peer's address ("this address" when it is unknown); an IPv4 address carried in an
// IPv4-mapped IPv6 address is shown as the plain IPv4 address.
std::string plaintext_refusal_notice(const std::optional<boost::asio::ip::address>& peer);

}  // namespace wendro::daemon::server
