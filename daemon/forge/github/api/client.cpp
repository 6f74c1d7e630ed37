/*
 * Builds and sends the GitHub calls of one credential and turns each reply into JSON or a typed
 * error. Reads, sends and GraphQL queries take their request from one builder, pass it through the
 * shared exchange step, and record the reply's rate limit before the status is judged, because the
 * error mapping consults that stored limit. The client object carries the shared state: the
 * entity-tag cache keyed by full URL, the last known rate limit and the request count. GETs fill
 * and consult the cache, sends bypass it, and a caller that needs fresh data after a change has to
 * drop the affected entries itself.
 */
#include "daemon/forge/github/api/client.hpp"

#include <fmt/format.h>

#include "daemon/forge/core/json_reply.hpp"
#include "daemon/forge/core/request_helpers.hpp"
#include "daemon/forge/core/wire.hpp"
#include "util/http/loopback.hpp"
#include "util/json/writer.hpp"
#include "util/text/ascii.hpp"

#include <boost/url/parse.hpp>

namespace wendro::forge {
namespace {

// Redirects are followed up to ten in a row, to https only (or, for the stand-ins, http on a
// loopback host); the authorization header never leaves the first origin.
http::RedirectRule github_redirects(bool loopback_http) {
  // A visited count of 10 still passes and 11 fails. The flag is captured by value, so the rule
  // outlives the endpoints it was made from.
  return [loopback_http](std::string_view target, std::size_t visited) -> Result<void> {
    if (visited > kGithubMaxRedirects) return failf("more than {} redirects", kGithubMaxRedirects);
    auto url = boost::urls::parse_absolute_uri(target);
    if (!url) return fail("a redirect to an address that does not read");
    if (url->scheme() == "https") return {};
    if (loopback_http && url->scheme() == "http" && http::is_update_loopback_host(url->host())) return {};
    return fail("a redirect away from https is not followed");
  };
}

// Gives the seconds to wait until the recorded reset, rounded up to a second past it. With the
// reset at 100 and the clock at 90.0 the answer is 11; at 90.5 the difference drops to 9 and the
// answer is 10. A reset that is past or less than a second away gives 60 instead of a zero or
// negative wait. The client's rate limit must be set, since it is dereferenced unchecked.
std::uint64_t reset_wait(const GithubClient& client) {
  std::int64_t ahead = client.rate_limit->reset_at.seconds() - client.clock().seconds();
  // Whole seconds from now, the fraction of now dropped from the wait.
  if (client.clock().nanos() > 0) --ahead;
  return ahead > 0 ? static_cast<std::uint64_t>(ahead) + 1 : 60;
}

}  // namespace

// The cap and its message stay the same for every caller; only the number of tail bytes to keep
// varies, and the default of 0 asks for the whole body.
BodyRule read_github_reply(std::size_t tail_keep) {
  return BodyRule{.cap = kGithubBodyLimit,
                  .too_large = fmt::format("GitHub response larger than {} bytes", kGithubBodyLimit),
                  .tail_keep = tail_keep};
}

// Every trailing slash is cut from the base because paths start with "/" and are simply appended;
// the joined URL is also the cache key, so its form has to stay stable. The token is stored as
// given and trimmed each time headers are built.
GithubClient github_http_client(const ForgeEndpoints& endpoints, std::string token) {
  http::HttpClientConfig config = forge_http_config(endpoints.ca_file);
  config.redirects = github_redirects(endpoints.loopback_http_redirects);
  GithubClient client;
  client.token = std::move(token);
  std::string_view base = endpoints.github_api;
  while (base.ends_with('/')) base.remove_suffix(1);
  client.base = std::string(base);
  client.http = http::HttpClient(std::move(config));
  return client;
}

// A token of blanks counts as no token and gives an anonymous request. One with characters a
// header cannot carry is an error, so the request is never built with a broken authorization line.
Result<std::vector<http::Header>> github_headers(const GithubClient& client) {
  std::vector<http::Header> headers = {{"accept", "application/vnd.github+json"}, {"x-github-api-version", "2022-11-28"}};
  std::string_view token = text::trim_space(client.token);
  if (!token.empty()) {
    std::string value = "Bearer " + std::string(token);
    if (!header_value_ok(value)) return fail("the GitHub token contains characters a header cannot carry");
    headers.push_back({"authorization", std::move(value)});
  }
  return headers;
}

// Naming authorization as origin-only is what keeps the token from following a redirect to another
// host, as happens when a log download is sent on to storage.
Result<http::Request> github_request(const GithubClient& client, std::string_view method, std::string_view path) {
  auto headers = github_headers(client);
  if (!headers) return std::unexpected(headers.error());
  http::Request request;
  request.method = std::string(method);
  request.url = client.base + std::string(path);
  request.headers = std::move(*headers);
  request.origin_only_headers = {"authorization"};
  return request;
}

// A reply without readable limit headers leaves the earlier limit in place, so the stored value
// can come from a previous reply.
void record_rate_limit(GithubClient& client, const Headers& headers) {
  if (auto limit = read_rate_limit_headers(headers)) client.rate_limit = *limit;
}

// Sorts a refusal into a rate limit or a plain status error. A readable retry-after wins on 403
// and 429, raised to at least 1 second, so "0" becomes 1. Without it, 403 counts as a rate limit
// only when the recorded remaining count is 0, while 429 always does, waiting 60 seconds if no
// limit is known. Everything else, including a 500 that carries retry-after, becomes a status
// error with the message from the body.
ForgeError github_response_error(const GithubClient& client, int status, const Headers& headers, std::string_view body,
                                 std::string_view what) {
  std::optional<std::uint64_t> retry;
  if (const std::string* v = find_header(headers, "retry-after"); v && is_visible_ascii(*v)) retry = parse_u64_text(*v);
  if (retry && (status == 403 || status == 429)) return GithubRateLimited{std::max<std::uint64_t>(*retry, 1)};
  if (!retry) {
    if (status == 403 && client.rate_limit && client.rate_limit->remaining == 0) return GithubRateLimited{reset_wait(client)};
    if (status == 429) return GithubRateLimited{client.rate_limit ? reset_wait(client) : 60};
  }
  return GithubStatusError{std::string(what), static_cast<std::uint16_t>(status), json_body_message(body)};
}

// Only the first GraphQL error is kept. Its message is cut to the text limit, so code that
// searches the message must cope with a missing end.
GithubGraphqlError github_graphql_error(const json::Value& first) {
  GithubGraphqlError e;
  auto message = string_member(first, "message");
  e.message = message ? first_chars(*message, kForgeTextLimit) : "unknown error";
  if (auto type = string_member(first, "type")) e.error_type = std::string(*type);
  return e;
}

// Does a conditional GET: an entity tag stored for the URL goes out as if-none-match, and a 304 is
// then answered from the cache. Nothing touches the cache between the lookup and the use of its
// iterator; a change that adds or erases entries in between must look the entry up again.
ForgeResult<GithubJson> github_get_json(GithubClient& client, std::string_view path) {
  auto request = github_request(client, "GET", path);
  if (!request) return forge_fail(request.error());
  const std::string url = request->url;
  auto cached = client.cache.find(url);
  // The stored tag is sent only if it is non-empty visible ASCII; otherwise the request goes out
  // unconditionally and gets a full reply.
  if (cached != client.cache.end() && is_visible_ascii(cached->second.etag) && !cached->second.etag.empty())
    request->headers.push_back({"if-none-match", cached->second.etag});
  ++client.requests;
  auto reply = exchange(client.http, *request, read_github_reply());
  if (!reply) return forge_fail(exchange_error(reply.error(), fmt::format("failed to reach GitHub for {}", path), "failed to read the GitHub response"));
  record_rate_limit(client, reply->headers);
  const std::string* etag = find_header(reply->headers, "etag");
  if (etag && !is_visible_ascii(*etag)) etag = nullptr;
  if (reply->status == 200) {
    auto value = parse_reply_json(reply->body);
    if (!value) return forge_fail(std::move(value.error()).context("GitHub returned invalid JSON"));
    // A 200 without a usable tag erases the old entry; kept, its outdated tag and value would go
    // on being used for later requests.
    if (etag)
      client.cache[url] = GithubCachedReply{*etag, *value};
    else
      client.cache.erase(url);
    return GithubJson{std::move(*value), false};
  }
  // A 304 has no body, so without a stored value there is nothing to return and the call fails.
  if (reply->status == 304) {
    if (cached == client.cache.end()) return forge_fail(Error::format("GitHub answered 304 for {} with nothing cached", url));
    return GithubJson{cached->second.value, true};
  }
  return forge_fail(github_response_error(client, reply->status, reply->headers, reply->body, "request"));
}

// Sends any method without reading or writing the cache. Null stands for two outcomes: an empty
// success body, such as a 204, and a 404 when the caller asked for that.
ForgeResult<json::Value> github_send(GithubClient& client, std::string_view method, std::string_view path,
                                     const std::optional<json::Value>& body, bool not_found_is_null) {
  auto request = github_request(client, method, path);
  if (!request) return forge_fail(request.error());
  if (body) {
    request->body = json::to_compact(*body);
    request->headers.push_back({"content-type", "application/json"});
  }
  ++client.requests;
  auto reply = exchange(client.http, *request, read_github_reply());
  if (!reply) return forge_fail(exchange_error(reply.error(), fmt::format("failed to reach GitHub for {} {}", method, path), "failed to read the GitHub response"));
  record_rate_limit(client, reply->headers);
  // This has to come before the status range check, which would turn the 404 into an error.
  if (reply->status == 404 && not_found_is_null) return json::Value();
  if (reply->status < 200 || reply->status > 299)
    return forge_fail(github_response_error(client, reply->status, reply->headers, reply->body, method));
  if (reply->body.empty()) return json::Value();
  auto value = parse_reply_json(reply->body);
  if (!value) return forge_fail(std::move(value.error()).context("GitHub returned invalid JSON"));
  return std::move(*value);
}

// GraphQL reports failures inside a 200 reply, so errors are looked for before data: a reply with
// both fails as a whole and its partial data is dropped. A reply with neither gives null, which
// callers must expect.
ForgeResult<json::Value> github_graphql(GithubClient& client, std::string_view query, json::Value variables) {
  json::Object body;
  body.push_back({"query", json::Value(query)});
  body.push_back({"variables", std::move(variables)});
  auto reply = github_send(client, "POST", "/graphql", json::Value(std::move(body)), false);
  if (!reply) return reply;
  if (reply->is_object()) {
    if (const json::Value* errors = reply->find("errors"); errors && errors->is_array() && !errors->as_array().empty())
      return forge_fail(github_graphql_error(errors->as_array().front()));
    if (const json::Value* data = reply->find("data")) return *data;
  }
  return json::Value();
}

// Goes through the cached GET, so a repeated call may be answered by a 304.
ForgeResult<std::string> github_user_login(GithubClient& client) {
  auto user = github_get_json(client, "/user");
  if (!user) return std::unexpected(std::move(user.error()));
  auto login = string_member(user->value, "login");
  if (!login) return forge_fail(Error("GitHub /user returned no login"));
  return std::string(*login);
}

// The map is sorted, so all URLs with this prefix sit together from lower_bound on and the loop
// stops at the first that differs. The match is on plain text, not path segments:
// "/repos/a/b/issues/1" also drops the entries of issue 12, which costs only a full re-read.
void forget_cached_github_responses(GithubClient& client, std::string_view path) {
  std::string prefix = client.base + std::string(path);
  for (auto it = client.cache.lower_bound(prefix); it != client.cache.end() && it->first.starts_with(prefix);)
    it = client.cache.erase(it);
}

}  // namespace wendro::forge
