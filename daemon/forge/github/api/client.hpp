#pragma once
// The API client of one GitHub credential: conditional GETs answered from an entity-tag cache,
// requests with any method, GraphQL queries, and the refusals turned into rate-limit, status
// and GraphQL errors. A client is used by one caller at a time; calls block (run them on the
// blocking pool).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/forge/core/endpoints.hpp"
#include "daemon/forge/core/error.hpp"
#include "daemon/forge/core/reply_headers.hpp"
#include "daemon/forge/core/wire.hpp"
#include "protocol/github/account.hpp"
#include "util/http/http_client.hpp"
#include "util/json/value.hpp"
#include "util/timestamp.hpp"

namespace wendro::forge {

inline constexpr std::size_t kGithubBodyLimit = 8388608;
inline constexpr std::size_t kGithubMaxRedirects = 10;

struct GithubCachedReply {
  std::string etag;
  json::Value value;
};

struct GithubClient {
  std::string token;  // a secret; used trimmed; empty: no authorization header
  std::string base;   // the REST base address, no trailing "/"
  http::HttpClient http{http::HttpClientConfig{}};
  std::map<std::string, GithubCachedReply> cache;  // by full URL
  std::optional<GithubRateLimit> rate_limit;
  std::uint64_t requests = 0;
  std::function<Timestamp()> clock = &Timestamp::now;
};

GithubClient github_http_client(const ForgeEndpoints& endpoints, std::string token);
inline GithubClient anonymous_github_client(const ForgeEndpoints& endpoints) { return github_http_client(endpoints, {}); }

// accept, x-github-api-version and (for a non-blank token) authorization.
Result<std::vector<http::Header>> github_headers(const GithubClient& client);

// The error of a refused reply; the client's rate limit already holds this reply's.
ForgeError github_response_error(const GithubClient& client, int status, const Headers& headers, std::string_view body,
                                 std::string_view what);
GithubGraphqlError github_graphql_error(const json::Value& first);

struct GithubJson {
  json::Value value;
  bool cached = false;  // GitHub answered 304 and the cached value is returned
};

ForgeResult<GithubJson> github_get_json(GithubClient& client, std::string_view path);
ForgeResult<json::Value> github_send(GithubClient& client, std::string_view method, std::string_view path,
                                     const std::optional<json::Value>& body, bool not_found_is_null);
ForgeResult<json::Value> github_graphql(GithubClient& client, std::string_view query, json::Value variables);
ForgeResult<std::string> github_user_login(GithubClient& client);
// Drops the cached replies of every URL under the path.
void forget_cached_github_responses(GithubClient& client, std::string_view path);

// How every GitHub reply body is read: whole, at most 8 MiB ("GitHub response larger than
// 8388608 bytes"); only a job log's success is streamed as a tail instead.
BodyRule read_github_reply(std::size_t tail_keep = 0);

// Shared with the log download: records the reply's rate limit when all three headers read.
void record_rate_limit(GithubClient& client, const Headers& headers);
// The request of a path with the client's headers; fails before anything is sent.
Result<http::Request> github_request(const GithubClient& client, std::string_view method, std::string_view path);

}  // namespace wendro::forge
