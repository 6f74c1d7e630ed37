#pragma once
// The update address rule: https always, plain http only to a loopback host.

#include <string_view>

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include "util/error.hpp"

namespace wendro::http {

// The rule alone, on an address already parsed (a redirect target, say).
Result<void> check_update_url_scheme(const boost::urls::url_view& url);
// Parse, then the rule.
Result<boost::urls::url> parse_update_url(std::string_view text);

}  // namespace wendro::http
