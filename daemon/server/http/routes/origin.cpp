/*
 * Builds the set of browser origins the client port accepts and tests requests against it.
 * Configured entries go through normalize_origin into the form browsers send, then join the
 * built-in ones in an immutable set. Request values are compared with that set exactly as
 * received, so all the normalising has to happen while the set is built.
 */
#include "daemon/server/http/routes/origin.hpp"

#include <algorithm>

#include "daemon/core/logging.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::server {

namespace {

// The desktop application's web view (its own scheme, and plain and secure http on its local
// host name) and the product's web client and web site.
constexpr std::string_view kBuiltInOrigins[] = {
    "wendro://localhost",     "http://wendro.localhost", "https://wendro.localhost",
    "https://app.wendro.dev", "https://wendro.dev",
};
constexpr std::string_view kDevelopmentOrigins[] = {"http://localhost:5173", "http://localhost:4173"};

}  // namespace

Result<std::string> normalize_origin(std::string_view entry) {
  auto text = text::trim_unicode_space(entry);
  if (text.ends_with('/')) text.remove_suffix(1);
  std::string s = text::ascii_lower(text);
  // Browsers send "null" for sandboxed and other opaque origins, so a "null" entry would match
  // pages from anywhere.
  if (s == "*" || s == "null") return failf("'{}' would allow any website", s);
  auto sep = s.find("://");
  if (sep == std::string::npos) return fail("expected scheme://host[:port]");
  auto scheme = std::string_view(s).substr(0, sep);
  bool scheme_ok = !scheme.empty() && std::isalpha(static_cast<unsigned char>(scheme[0])) &&
                   std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
                     return std::isalnum(c) || c == '+' || c == '-' || c == '.';
                   });
  if (!scheme_ok) return failf("invalid scheme '{}'", scheme);
  // Only a host and a port: no path, query, fragment, user information, wildcard or space.
  auto authority = std::string_view(s).substr(sep + 3);
  // The byte test finds ASCII space anywhere; the trim also finds Unicode space at either end.
  const bool has_space = std::any_of(authority.begin(), authority.end(), [](unsigned char c) { return std::isspace(c); }) ||
                         text::trim_unicode_space(authority).size() != authority.size();
  if (authority.empty() || has_space || authority.find_first_of("#*/?@") != std::string_view::npos)
    return fail("expected only a host and optional port after the scheme, no path");
  // Browsers leave out a scheme's default port, so an entry that kept it would never match.
  if ((scheme == "http" && authority.ends_with(":80")) || (scheme == "https" && authority.ends_with(":443")))
    s.resize(s.size() - (scheme == "http" ? 3 : 4));
  return s;
}

std::shared_ptr<const AllowedOrigins> allowed_origins(std::span<const std::string> entries, bool development) {
  static const Log log("wendro_daemon::origin");
  std::unordered_set<std::string> set;
  // These go in without normalize_origin, so the arrays must already be in its output form.
  for (auto o : kBuiltInOrigins) set.emplace(o);
  if (development)
    for (auto o : kDevelopmentOrigins) set.emplace(o);
  for (const auto& entry : entries) {
    auto origin = normalize_origin(entry);
    // A bad entry costs only itself; the rest still apply.
    if (!origin) {
      log.warn("allowed_origins: skipping an entry that is not a browser origin",
               {kv("entry", entry), kv("error", origin.error().to_string())});
      continue;
    }
    set.insert(std::move(*origin));
  }
  return std::make_shared<const AllowedOrigins>(std::move(set));
}

bool usable_origin_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

bool is_allowed_origin(const AllowedOrigins& origins, std::string_view value) {
  return usable_origin_value(value) && !origins.empty() && origins.contains(value);
}

std::optional<unsigned> check_request_origin(const AllowedOrigins& origins, const Fields& headers) {
  auto values = headers.all("Origin");
  if (values.empty()) return std::nullopt;
  // A repeated Origin header is refused even if each value is allowed.
  if (values.size() > 1 || !is_allowed_origin(origins, values.front())) return status::forbidden;
  return std::nullopt;
}

}  // namespace wendro::daemon::server
