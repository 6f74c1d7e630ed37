#pragma once
// The address a listener binds, as the configuration writes it.

#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "util/error.hpp"

namespace wendro::config {

// "localhost" (any case) is 127.0.0.1; brackets around an IPv6 address are removed.
Result<boost::asio::ip::address> parse_bind_address(std::string_view text);

}  // namespace wendro::config
