#pragma once
// The entry of the watch API: one HTTP request under /api/watch/v1 taken through the checks in
// a fixed order (browser, host, route, key, rate limit, headers, capability, expiry, token row,
// timestamp, shape, content type, body, signature, replay, scope), then the route body, and
// the answer signed from the moment the request is proven genuine.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/http/message.hpp"
#include "daemon/server/http/relayed_exchange.hpp"
#include "daemon/server/http/routes/router.hpp"
#include "daemon/watch_api/reply.hpp"
#include "daemon/watch_api/watch_services.hpp"

namespace wendro::daemon::watch_api {

// A nonce header: base64url without padding of 16 to 64 bytes.
bool is_valid_watch_nonce(std::string_view nonce);
// A timestamp header: at most 16 characters, an optional sign, then digits.
std::optional<std::int64_t> parse_watch_timestamp(std::string_view text);

inline constexpr std::size_t kMaxRelayedHead = 8192;
inline constexpr std::size_t kMaxRelayedBody = 268435456;

// What the checks read of one request, gathered once: from the HTTP request, or from the head
// of a relayed one (which has no host and no origin).
struct WatchRequestFacts {
  bool relayed = false;  // the host check does not apply
  std::optional<std::string> host;
  std::string path;  // without the query, which is never signed
  server::Method method = server::Method::get;
  std::optional<std::string> content_type;
  bool from_browser = false;  // an "origin" header of any value
  // The four watch headers; each only when its value is visible text.
  std::optional<std::string> capability, timestamp, nonce, signature;
  std::optional<audit::Peer> peer;
};
WatchRequestFacts watch_request_facts(const server::Request& http);

// The body within the route's limit, or the 413 / 400 refusal. Called only once the headers,
// the token and the content type have passed.
using WatchBodySource = std::function<boost::asio::awaitable<std::variant<std::string, WatchReply>>(std::size_t limit)>;

// One frame of a relayed exchange, read by the tunnel side.
using server::RelayFrameError;
using server::RelayFrameReader;

// A relayed head names "GET" or "POST" exactly; else 405, before anything else is looked at.
std::optional<WatchReply> check_watch_method(std::string_view method);
// The relayed body as one frame within the route's limit: too large is 413, any other failure 400.
boost::asio::awaitable<std::variant<std::string, WatchReply>> read_relayed_watch_body(const RelayFrameReader& read_frame,
                                                                                     std::size_t limit);
// A request that came through the web relay: its head frame (at most 8192 bytes), then its body
// frame, through the same checks from the route on. None: the head frame could not be read and
// the exchange is given up.
boost::asio::awaitable<std::optional<WatchReply>> serve_relayed_watch_request(const WatchServices& services,
                                                                              const RelayFrameReader& read_frame,
                                                                              std::optional<audit::Peer> peer);

// Never fails: every refusal is an answer.
boost::asio::awaitable<server::Response> serve_watch_request(const WatchServices& services,
                                                             const server::Request& request);

// The router's handler for "/api/watch/v1/{*rest}".
server::Handler watch_api_route(std::shared_ptr<const WatchServices> services);

}  // namespace wendro::daemon::watch_api
