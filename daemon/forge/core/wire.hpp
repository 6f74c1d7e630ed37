#pragma once
// One forge HTTP exchange on a blocking thread: the request sent with the forge clients'
// common settings, the reply's status and headers kept, its body read under the caller's
// rule (whole under a cap, the tail of a success, or a success up to a cap).

#include <cstdint>
#include <optional>
#include <string>

#include "daemon/forge/core/reply_headers.hpp"
#include "util/error.hpp"
#include "util/http/http_client.hpp"

namespace wendro::forge {

inline constexpr std::chrono::seconds kForgeRequestTimeout{30};

// The user agent of every forge request: "Wendro/" and the daemon's version.
std::string forge_user_agent();

// The settings every forge client starts from: 30 s per request, the user agent, no
// redirects; `ca_file` replaces the system roots (tests with a private root).
http::HttpClientConfig forge_http_config(std::string ca_file = {});

struct BodyRule {
  std::size_t cap = 0;         // whole bodies: a longer one fails with `too_large`
  std::string too_large;       // the failure's text
  std::size_t tail_keep = 0;   // non-zero: a 200 body keeps only its last tail_keep bytes
  std::size_t success_cap = 0; // non-zero: a 200 body stops past this many bytes (`too_large` set)
};

struct WireReply {
  int status = 0;
  Headers headers;
  std::string body;
  bool truncated = false;  // the tail rule dropped bytes
  bool too_large = false;  // the success cap stopped the read
};

struct WireFailure {
  enum class Stage { send, body, limit };
  Stage stage;
  Error error;  // the transport's reason (send, body) or the rule's text (limit)
};

// The error of a failed exchange: `reach` over a failure to send, `read` over one while the
// body arrived, the body rule's own text for a limit.
Error exchange_error(const WireFailure& failure, std::string reach, std::string read);

std::expected<WireReply, WireFailure> exchange(const http::HttpClient& client, const http::Request& request,
                                               const BodyRule& rule);

// A header value may not hold a byte below 32 other than tab, nor 127.
bool header_value_ok(std::string_view value);

// The part of a path before its first "?".
std::string_view url_without_query(std::string_view path);

}  // namespace wendro::forge
