#pragma once
// The entry of the watch API: one HTTP request under /api/watch/v1 taken through the checks in
// a fixed order (browser, host, route, key, rate limit, headers, capability, expiry, token row,
// timestamp, shape, content type, body, signature, replay, scope), then the route body, and
// the answer signed from the moment the request is proven genuine.

#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/http_message.hpp"
#include "daemon/server/router.hpp"
#include "daemon/watch_api/watch_services.hpp"

namespace wendro::daemon::watch_api {

// A nonce header: base64url without padding of 16 to 64 bytes.
bool is_valid_watch_nonce(std::string_view nonce);
// A timestamp header: at most 16 characters, an optional sign, then digits.
std::optional<std::int64_t> parse_watch_timestamp(std::string_view text);

// Never fails: every refusal is an answer.
boost::asio::awaitable<server::Response> serve_watch_request(const WatchServices& services,
                                                             const server::Request& request);

// The router's handler for "/api/watch/v1/{*rest}".
server::Handler watch_api_route(std::shared_ptr<const WatchServices> services);

}  // namespace wendro::daemon::watch_api
