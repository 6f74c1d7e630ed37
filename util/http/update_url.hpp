#pragma once
// The update address rule: https always, plain http only to a loopback host.

#include <string_view>

#include <boost/url/url.hpp>

#include "util/error.hpp"

namespace wendro::http {

Result<boost::urls::url> parse_update_url(std::string_view text);

}  // namespace wendro::http
