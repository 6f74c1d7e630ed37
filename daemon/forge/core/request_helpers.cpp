/*
 * Vets and rewrites texts before forge requests use them, as stateless functions that return a new
 * string, a verdict or an error. Path names are checked by their number of segments and only then
 * percent-encoded, GitLab base addresses are reduced to one canonical form, and message texts are
 * measured against one byte limit whichever action carries them.
 */
#include "daemon/forge/core/request_helpers.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include "daemon/forge/core/reply_headers.hpp"
#include "util/http/loopback.hpp"
#include "util/text/ascii.hpp"
#include "util/text/names.hpp"
#include "util/text/percent.hpp"
#include "util/text/utf8.hpp"

namespace wendro::forge {
namespace {

std::string_view trim_slashes_end(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

bool is_valid_repo_slug(std::string_view text) { return text::repo_path_segments(text) == 2; }
bool is_valid_gitlab_project_path(std::string_view text) { return text::repo_path_segments(text) >= 2; }
bool is_valid_gitlab_group_path(std::string_view text) { return text::repo_path_segments(text) >= 1; }

Result<std::string> gitlab_project_path_encoded(std::string_view text) {
  if (!is_valid_gitlab_project_path(text)) return failf("not a GitLab project path: {}", text);
  // The slashes are encoded too, so "group/sub/project" becomes "group%2Fsub%2Fproject" and fills
  // a single segment of a URL path.
  return percent_encode_into(text);
}

Result<std::string> gitlab_group_path_encoded(std::string_view text) {
  if (!is_valid_gitlab_group_path(text)) return failf("not a GitLab group or namespace path: {}", text);
  return percent_encode_into(text);
}

std::string percent_encode_into(std::string_view text) { return text::percent_encode(text); }

// param goes in as given, so the caller must already have percent-encoded its value.
std::string with_query_param(std::string_view text, std::string_view param) {
  std::string out(text);
  out += text.find('?') == std::string_view::npos ? '?' : '&';
  out += param;
  return out;
}

std::optional<std::uint32_t> gitlab_next_page(const std::vector<http::Header>& headers) {
  auto n = read_header_number(headers, "x-next-page");
  if (!n || *n > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

Result<std::string> normalize_gitlab_base_url(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text::trim_space(text));
  if (!parsed) {
    Error e(parsed.error().message());
    return std::unexpected(std::move(e).context("the GitLab base URL is not a valid URL"));
  }
  boost::urls::url url(*parsed);
  if (!url.has_authority() || url.encoded_host().empty()) return fail("the GitLab base URL has no host");
  bool loopback = http::is_update_loopback_host(url.host());
  std::string scheme = text::ascii_lower(url.scheme());
  if (!(scheme == "https" || (scheme == "http" && loopback)))
    return fail("the GitLab base URL must use https (http only for a loopback host)");
  if (url.has_userinfo()) return fail("the GitLab base URL must not carry credentials");
  if (url.has_query() || url.has_fragment()) return fail("the GitLab base URL must not carry a query or fragment");
  url.normalize();
  if ((scheme == "https" && url.port() == "443") || (scheme == "http" && url.port() == "80")) url.remove_port();
  std::string_view out = trim_slashes_end(url.buffer());
  if (out.ends_with("/api/v4")) out.remove_suffix(7);
  return std::string(trim_slashes_end(out));
}

Result<void> check_message_text(std::string_view text, bool required) {
  if (required && text::trim_space(text).empty()) return fail("the message is empty");
  // The size is that of the untrimmed text, so surrounding blanks count towards the limit.
  if (text.size() > kMessageTextLimit) return failf("the message is longer than {} bytes", kMessageTextLimit);
  return {};
}

Result<void> check_pull_action_text(const GithubPullAction& action) {
  // An approval may have no body or a blank one; the two actions below need real text.
  if (auto* a = std::get_if<GithubPullAction::Approve>(&action.v)) return a->body ? check_message_text(*a->body, false) : Result<void>{};
  if (auto* r = std::get_if<GithubPullAction::RequestChanges>(&action.v)) return check_message_text(r->body, true);
  if (auto* c = std::get_if<GithubPullAction::Comment>(&action.v)) return check_message_text(c->body, true);
  return {};
}

// The key contains the token or private key itself, so it changes when the credential is replaced
// and must be handled as a secret. An app without an installation id is keyed as installation 0.
std::string github_credential_key(const GithubToken& token) {
  if (!token.app) return token.token;
  return fmt::format("app:{}:{}:{}", token.app->app_id, token.app->installation_id.value_or(0), token.app->private_key);
}

bool looks_like_commit_sha(std::string_view text) {
  // Accepts abbreviated ids as well as full ones: 40 hex digits for SHA-1, 64 for SHA-256.
  if (text.size() < 7 || text.size() > 64) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool is_not_a_git_repository_message(std::string_view text) { return text.find("not a git repository") != std::string_view::npos; }

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  // Advances by whole UTF-8 units, so the cut does not split a valid character; a shorter text
  // comes back whole.
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) pos += text::next_utf8_unit(text.substr(pos)).size;
  return std::string(text.substr(0, pos));
}

}  // namespace wendro::forge
