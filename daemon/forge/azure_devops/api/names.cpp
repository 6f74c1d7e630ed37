/*
 * Checks texts before they become part of Azure DevOps paths and addresses, builds two such paths,
 * and words the messages for failed credentials. The single-segment check is the base: the
 * organization check, the multi-segment checks and parse_repo_key all rest on it. plugin_api_path
 * uses it for the organization and applies its own rules to the path, while base addresses go
 * through a character scan, a split into host and port, and a host test. Nothing here keeps state
 * or talks to the network.
 */
#include "daemon/forge/azure_devops/api/names.hpp"

#include <arpa/inet.h>

#include <cstring>

#include <fmt/format.h>

#include "daemon/forge/core/request_helpers.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::forge {
namespace {

// Covers the control characters below the space, DEL at 127 and the second control block from 128
// to 159.
bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

bool parts_valid(std::string_view text, std::size_t count) {
  std::size_t n = 0;
  for (;;) {
    auto slash = text.find('/');
    // Empty pieces fail this test, so leading, doubled and trailing slashes are refused without
    // special handling: "a/b/" ends in an empty third piece.
    if (!is_valid_entry_name(text.substr(0, slash))) return false;
    ++n;
    if (slash == std::string_view::npos) return n == count;
    text.remove_prefix(slash + 1);
  }
}

// Takes four bytes in the order inet_pton writes them. Refused are everything starting with 127,
// the all-zero address, and the link-local range 169.254.
bool refused_ipv4(const unsigned char* b) {
  return b[0] == 127 || (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) || (b[0] == 169 && b[1] == 254);
}

// Expects the host in lower case, without brackets or trailing dots, because the comparisons are
// exact; is_allowed_base_url prepares it that way.
bool refused_host(const std::string& host) {
  if (host.empty() || host == "localhost" || host.ends_with(".localhost")) return true;
  unsigned char v4[4];
  if (::inet_pton(AF_INET, host.c_str(), v4) == 1) return refused_ipv4(v4);
  unsigned char v6[16];
  if (::inet_pton(AF_INET6, host.c_str(), v6) == 1) {
    static const unsigned char kZero[16] = {};
    if (std::memcmp(v6, kZero, 15) == 0 && (v6[15] == 0 || v6[15] == 1)) return true;  // :: and ::1
    if (v6[0] == 0xfe && (v6[1] & 0xc0) == 0x80) return true;                          // fe80::/10
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // An IPv4 address written in mapped IPv6 form carries its four bytes at the end, so the IPv4
    // rules are applied to those; otherwise the other notation would get around them.
    if (std::memcmp(v6, kMapped, 12) == 0) return refused_ipv4(v6 + 12);
  }
  return false;
}

}  // namespace

bool is_valid_entry_name(std::string_view text) {
  // The limit is 256 bytes, not characters. The dot names are refused because a path resolver
  // reads them as steps, not as names.
  if (text.size() > 256 || text::trim_unicode_space(text).empty() || text == "." || text == "..") return false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto c = text::next_code_point(text, pos);
    // Malformed text yields no code point and makes the whole name invalid.
    if (!c) return false;
    // These characters would end or split a path segment, or start a query or fragment.
    if (is_control(*c) || *c == '#' || *c == '/' || *c == ':' || *c == '?' || *c == '\\') return false;
  }
  return true;
}

bool is_valid_org_project_path(std::string_view text) { return parts_valid(text, 2); }
bool is_valid_org_project_repo_path(std::string_view text) { return parts_valid(text, 3); }

Result<void> check_organization_name(std::string_view text) {
  if (!is_valid_entry_name(text)) return failf("'{}' is not an organization name", text);
  return {};
}

Result<RepoKey> parse_repo_key(std::string_view text) {
  if (!is_valid_org_project_repo_path(text)) return failf("'{}' is not an org/project/repo repository", text);
  // The check above guarantees exactly two slashes, so neither search can fail. In "acme/web/api"
  // they are at 4 and 8, and the middle part is the 3 characters from 5. The key holds views into
  // `text`, which must outlive it.
  const auto first = text.find('/');
  const auto second = text.find('/', first + 1);
  return RepoKey{text.substr(0, first), text.substr(first + 1, second - first - 1), text.substr(second + 1)};
}

std::string policy_evaluations_path(std::string_view project_prefix, std::string_view project_id, std::uint64_t pull_id) {
  const std::string artifact = fmt::format("vstfs:///CodeReview/CodeReviewId/{}/{}", project_id, pull_id);
  return fmt::format("{}/_apis/policy/evaluations?artifactId={}&api-version=7.1-preview.1", project_prefix,
                     percent_encode_into(artifact));
}

Result<std::string> plugin_api_path(std::string_view organization, std::string_view path) {
  if (auto ok = check_organization_name(organization); !ok) return std::unexpected(std::move(ok.error()));
  auto refuse = [] { return fail("a plugin may only call an /_apis/ path of the organization"); };
  // The prefix and dot segment rules apply only to the part before the query; the character rules
  // further down apply to the whole path.
  std::string_view before_query = path.substr(0, path.find('?'));
  if (!before_query.starts_with("/_apis/")) return refuse();
  // An encoded "/" or "\" separates segments too: a server that decodes it before resolving
  // the path would otherwise see a dot segment this check let through.
  std::string decoded = text::ascii_lower(before_query);
  // The copy was lower-cased first, so these two spellings also catch "%2F" and "%5C".
  for (std::string_view sep : {"%2f", "%5c"})
    for (std::size_t at; (at = decoded.find(sep)) != std::string::npos;) decoded.replace(at, 3, "/");
  for (std::string_view rest = decoded;;) {
    auto slash = rest.find('/');
    std::string piece(rest.substr(0, slash));
    // Encoded dots are decoded per piece, so ".%2e" becomes ".." and is refused, while a dot
    // inside a longer name does no harm.
    for (std::size_t at; (at = piece.find("%2e")) != std::string::npos;) piece.replace(at, 3, ".");
    if (piece == "." || piece == "..") return refuse();
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (path.find('#') != std::string_view::npos || path.find('\\') != std::string_view::npos) return refuse();
  std::size_t pos = 0;
  while (pos < path.size()) {
    auto c = text::next_code_point(path, pos);
    if (!c || *c <= 32 || is_control(*c) || text::is_unicode_space(*c)) return refuse();
  }
  // The path is appended as it was given: decoding was done on a copy for checking only, so its
  // escapes reach the service unchanged.
  return "/" + percent_encode_into(organization) + std::string(path);
}

bool is_allowed_base_url(std::string_view text) {
  text = text::trim_space(text);
  constexpr std::string_view kHttps = "https://";
  if (!text.starts_with(kHttps) || text.size() == kHttps.size()) return false;
  std::string_view rest = text.substr(kHttps.size());
  std::size_t pos = 0;
  while (pos < rest.size()) {
    auto c = text::next_code_point(rest, pos);
    // The scan covers everything after the scheme, path included. Refusing "@" rules out a user
    // name or password in front of the host.
    if (!c || *c == ' ' || *c == '#' || *c == '?' || *c == '@' || *c == '\\' || is_control(*c)) return false;
  }
  std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.empty()) return false;
  std::string_view host;
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    // After the closing bracket there may be nothing or a port, nothing else. "[::1]:8443" has its
    // bracket at 4, giving host "::1" and port "8443".
    if (close + 1 != authority.size() && authority[close + 1] != ':') return false;
    host = authority.substr(1, close - 1);
    std::string_view port = authority.substr(close + 1);
    if (!port.empty()) port.remove_prefix(1);
    for (char c : port)
      if (c < '0' || c > '9') return false;
  } else {
    // Without a colon, substr with npos takes the whole authority as the host.
    auto colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos)
      for (char c : authority.substr(colon + 1))
        if (c < '0' || c > '9') return false;
  }
  while (host.ends_with('.')) host.remove_suffix(1);
  // With trailing dots removed and letters lowered, "LOCALHOST." is judged as "localhost". A host
  // of dots alone is empty by now and refused.
  return !refused_host(text::ascii_lower(host));
}

bool is_az_login_error(std::string_view error_text) {
  // The search runs on a lower-cased copy, so each needle in the list must be written in lower
  // case.
  std::string lower = text::ascii_lower(error_text);
  for (std::string_view needle :
       {"az login", "aadsts", "refresh token", "interactive authentication", "token cache", "not logged in", "expired"})
    if (lower.find(needle) != std::string::npos) return true;
  return false;
}

std::string az_login_message(const std::optional<std::string>& run_as_user, const std::optional<std::string>& node,
                             std::string_view error_text) {
  std::string error(error_text);
  // Turns "a; b" into "a, b". Both separators are two characters long, so stepping on by 2 lands
  // just past the replacement.
  for (std::size_t at = 0; (at = error.find("; ", at)) != std::string::npos; at += 2) error.replace(at, 2, ", ");
  std::string user = run_as_user ? fmt::format("`{}`", *run_as_user) : "the daemon's OS user";
  std::string where = node ? fmt::format("`{}`", *node) : "the host node";
  return fmt::format(
      "The az CLI login is missing or expired ({}). Sign in again with `az login --allow-no-subscriptions` as {} on {}, "
      "then refresh. Polling backs off until then.",
      error, user, where);
}

std::string credential_rejected_message(std::string_view error_text) {
  return fmt::format("{}. Update the PAT or the az CLI login in the account settings. Polling backs off until then.", error_text);
}

}  // namespace wendro::forge
