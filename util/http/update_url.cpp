/*
 * Admits an update address by its scheme and, for plain http, by its host; parse_update_url
 * applies the same check to text that check_update_url_scheme applies to a parsed address.
 */
#include "util/http/update_url.hpp"

#include <boost/url/parse.hpp>

#include "util/http/loopback.hpp"

namespace wendro::http {

Result<void> check_update_url_scheme(const boost::urls::url_view& url) {
  const std::string_view text = url.buffer();
  if (url.scheme_id() == boost::urls::scheme::https) return {};
  if (url.scheme_id() == boost::urls::scheme::http) {
    if (is_update_loopback_host(url.encoded_host_address())) return {};
    return failf("refusing plain-http update URL {}: use https (plain http is allowed only for a loopback host)", text);
  }
  return failf("refusing update URL {}: unsupported scheme {}, use https", text, url.scheme());
}

Result<boost::urls::url> parse_update_url(std::string_view text) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return std::unexpected(Error(parsed.error().message()).context("invalid update URL " + std::string(text)));
  // The parse result only points into `text`; this copy owns its characters, so the returned
  // address can outlive the argument.
  boost::urls::url url(*parsed);
  if (auto allowed = check_update_url_scheme(url); !allowed) return std::unexpected(std::move(allowed.error()));
  return url;
}

}  // namespace wendro::http
