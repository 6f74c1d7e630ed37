/*
 * Talks to the GitLab REST API: builds requests, sends them and turns replies into JSON, text or
 * typed errors. The JSON calls all end in gitlab_request_with_headers, while job traces take a
 * separate path that keeps only the end of the text. Throttling and server trouble become
 * GitlabThrottled with a wait in seconds, other refusals become GitlabError. The functions at the
 * end combine a path builder, a capped page walk and a reader for one kind of object.
 */
#include "daemon/forge/gitlab/client.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/forge/core/json_reply.hpp"
#include "daemon/forge/core/request_helpers.hpp"
#include "daemon/forge/core/wire.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/log/log.hpp"
#include "util/text/ascii.hpp"

namespace wendro::forge {
namespace {

const log::Log& client_log() {
  static const log::Log l("wendro_daemon::gitlab::client");
  return l;
}

std::string too_large_text() { return fmt::format("GitLab response larger than {} bytes", kGitlabBodyLimit); }

// The lower bound turns a requested wait of 0 into 1, so a caller does not retry at once.
std::uint64_t clamp_wait(std::uint64_t n) { return std::clamp<std::uint64_t>(n, 1, kGitlabMaxWaitSecs); }

// "ratelimit-reset": a signed decimal Unix time.
std::optional<std::int64_t> ratelimit_reset(const Headers& headers) {
  const std::string* v = find_header(headers, "ratelimit-reset");
  if (!v || !is_visible_ascii(*v)) return std::nullopt;
  std::string_view t = text::trim_space(*v);
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  // One sign has been removed by now, so a second plus, as in "++5", is refused here. The upper
  // limit also keeps the cast to a signed number from overflowing.
  auto magnitude = parse_u64_text(t);
  if (!magnitude || t.empty() || t.front() == '+' || *magnitude > 253402300799ULL) return std::nullopt;
  return negative ? -static_cast<std::int64_t>(*magnitude) : static_cast<std::int64_t>(*magnitude);
}

Result<http::Request> build_request(const GitlabClient& client, std::string_view method, std::string_view path,
                                    std::string_view accept) {
  auto url = gitlab_api_url(client, path);
  if (!url) return std::unexpected(url.error());
  auto headers = gitlab_headers(client, accept);
  if (!headers) return std::unexpected(headers.error());
  http::Request request;
  request.method = std::string(method);
  request.url = std::move(*url);
  request.headers = std::move(*headers);
  return request;
}

}  // namespace

Result<GitlabClient> gitlab_http_client(const ForgeEndpoints& endpoints, std::string_view base_url, std::string token) {
  GitlabClient client;
  client.http = http::HttpClient(forge_http_config(endpoints.ca_file));
  auto base = normalize_gitlab_base_url(base_url);
  if (!base) return std::unexpected(base.error());
  client.base_url = std::move(*base);
  client.token = std::move(token);
  return client;
}

// The token is trimmed here, not when the client is made, so a token with a trailing newline still
// works. One that a header cannot carry is refused before anything is sent.
Result<std::vector<http::Header>> gitlab_headers(const GitlabClient& client, std::string_view accept) {
  std::string token(text::trim_space(client.token));
  if (!header_value_ok(token)) return fail("the GitLab token contains characters a header cannot carry");
  return std::vector<http::Header>{{"accept", std::string(accept)}, {"private-token", std::move(token)}};
}

// "/projects" becomes the base address followed by "/api/v4/projects". Refusing "://" keeps a full
// address out of the path. The test covers the query too, so such text must be percent-encoded
// there.
Result<std::string> gitlab_api_url(const GitlabClient& client, std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find("://") != std::string_view::npos)
    return fail("GitLab API path must be relative and start with /");
  return client.base_url + "/api/v4" + std::string(path);
}

// Labels end up in logs and error texts, so the query is left out: "get" with "/projects?page=2"
// gives "GET /projects".
std::string gitlab_request_label(std::string_view method, std::string_view path) {
  std::string upper(method);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return fmt::format("{} {}", upper, url_without_query(path));
}

// Prefers "message" and falls back to "error" when it is absent or is neither text, list nor
// object. A structured message such as {"name":["taken"]} is kept as compact JSON. A body that is
// not a JSON object gives an empty text.
std::string gitlab_error_message(std::string_view body) {
  auto value = json::parse(body);
  if (!value || !value->is_object()) return {};
  std::string message;
  if (const json::Value* m = value->find("message")) {
    if (m->is_string())
      message = m->as_string();
    else if (m->is_array() || m->is_object())
      message = json::to_compact(*m);
    else if (auto e = string_member(*value, "error"))
      message = *e;
  } else if (auto e = string_member(*value, "error")) {
    message = *e;
  }
  return first_chars(message, kForgeTextLimit);
}

// A set wait decides the kind of error. 429 and 502 to 504 always get one, other 5xx codes only
// when the server sent a readable retry-after. A plain 500 thus becomes a GitlabError.
ForgeError gitlab_status_error(int status, const Headers& headers, std::string_view body, std::string_view what,
                               Timestamp now) {
  std::optional<std::uint64_t> retry;
  if (const std::string* v = find_header(headers, "retry-after"); v && is_visible_ascii(*v)) retry = parse_retry_after(*v, now);
  auto code = static_cast<std::uint16_t>(status);
  std::optional<std::uint64_t> wait;
  if (status == 429) {
    if (retry) {
      wait = clamp_wait(*retry);
    } else if (auto reset = ratelimit_reset(headers)) {
      // Counts the whole seconds left, less one if the current second has begun, then adds one so
      // the wait ends no earlier than the reset. With a reset at 1000 and now at 990.5, ahead is 9
      // and the wait 10. A reset less than a second ahead or already past gives 60.
      std::int64_t ahead = *reset - now.seconds() - (now.nanos() > 0 ? 1 : 0);
      wait = ahead >= 1 ? std::min<std::uint64_t>(static_cast<std::uint64_t>(ahead) + 1, kGitlabMaxWaitSecs) : 60;
    } else {
      wait = 60;
    }
  } else if (status == 502 || status == 503 || status == 504) {
    wait = retry ? clamp_wait(*retry) : 30;
  } else if (status >= 500 && status <= 599 && retry) {
    wait = clamp_wait(*retry);
  }
  if (wait) {
    client_log().debug("GitLab asked to back off",
                       {log::kv("status", status), log::kv("endpoint", what), log::kv("wait_secs", *wait)});
    return GitlabThrottled{std::string(what), code, *wait};
  }
  // For 401 and redirects the fixed text replaces whatever the body says; only other codes have
  // their body read for a message.
  std::string message;
  if (status == 401)
    message = "GitLab rejected the token (expired, revoked or missing a scope)";
  else if (status >= 300 && status <= 399)
    message = "GitLab answered with a redirect, which is not followed";
  else
    message = gitlab_error_message(body);
  return GitlabError{std::string(what), code, std::move(message)};
}

// Any status outside 200 to 299 is an error, redirects included. The headers are returned with the
// value because paging needs them.
ForgeResult<GitlabReply> gitlab_request_with_headers(GitlabClient& client, std::string_view method, std::string_view path,
                                                     const std::optional<json::Value>& body) {
  auto request = build_request(client, method, path, "application/json");
  if (!request) return forge_fail(request.error());
  std::string what = gitlab_request_label(method, path);
  if (body) {
    request->body = json::to_compact(*body);
    request->headers.push_back({"content-type", "application/json"});
  }
  // Counted before sending, so attempts that fail to reach the server count too.
  ++client.requests;
  auto reply = exchange(client.http, *request, BodyRule{.cap = kGitlabBodyLimit, .too_large = too_large_text()});
  if (!reply) return forge_fail(exchange_error(reply.error(), fmt::format("failed to reach GitLab for {}", what), "failed to read the GitLab response"));
  if (reply->status < 200 || reply->status > 299)
    return forge_fail(gitlab_status_error(reply->status, reply->headers, reply->body, what, client.clock()));
  // A success without a body, such as 204, gives a null value; the JSON parser would reject the
  // empty text.
  if (reply->body.empty()) return GitlabReply{json::Value(), std::move(reply->headers)};
  auto value = parse_reply_json(reply->body);
  if (!value) return forge_fail(std::move(value.error()).context(fmt::format("GitLab returned invalid JSON for {}", what)));
  return GitlabReply{std::move(*value), std::move(reply->headers)};
}

ForgeResult<json::Value> gitlab_get(GitlabClient& client, std::string_view path) {
  return gitlab_request(client, "GET", path, std::nullopt);
}

ForgeResult<json::Value> gitlab_request(GitlabClient& client, std::string_view method, std::string_view path,
                                        const std::optional<json::Value>& body) {
  auto reply = gitlab_request_with_headers(client, method, path, body);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return std::move(reply->value);
}

// Collects pages of up to 100 items into one list. Reaching page_cap ends the walk without an
// error, so the result may be incomplete. A failure on a later page discards the items already
// gathered.
ForgeResult<json::Value> gitlab_get_paged(GitlabClient& client, std::string_view path, std::uint32_t page_cap) {
  json::Array items;
  for (std::uint32_t page = 1;; ++page) {
    std::string page_path = with_query_param(path, fmt::format("per_page=100&page={}", page));
    auto reply = gitlab_request_with_headers(client, "GET", page_path, std::nullopt);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (!reply->value.is_array())
      return forge_fail(Error::format("GitLab GET {} did not return a list", url_without_query(path)));
    for (json::Value& item : reply->value.as_array()) items.push_back(std::move(item));
    auto next = gitlab_next_page(reply->headers);
    // A next page that is not beyond the current one ends the loop, so a server that repeats
    // itself cannot keep it running.
    if (!next || *next <= page || page >= page_cap) break;
    // The loop's increment adds the one back: when page 1 names page 2, page is set to 1 here and
    // becomes 2.
    page = *next - 1;
  }
  return json::Value(std::move(items));
}

// Keeps at most the last keep bytes, and the truncated flag tells the caller whether the start was
// cut off. Only status 200 is accepted here, not the whole 2xx range.
ForgeResult<GitlabTextTail> gitlab_get_text_tail(GitlabClient& client, std::string_view path, std::size_t keep) {
  auto request = build_request(client, "GET", path, "text/plain");
  if (!request) return forge_fail(request.error());
  std::string what = gitlab_request_label("GET", path);
  ++client.requests;
  auto reply =
      exchange(client.http, *request, BodyRule{.cap = kGitlabBodyLimit, .too_large = too_large_text(), .tail_keep = keep});
  if (!reply) return forge_fail(exchange_error(reply.error(), fmt::format("failed to reach GitLab for {}", what), "failed to read the GitLab job trace"));
  if (reply->status != 200)
    return forge_fail(gitlab_status_error(reply->status, reply->headers, reply->body, what, client.clock()));
  return GitlabTextTail{std::move(reply->body), reply->truncated};
}

ForgeResult<GitlabTextTail> job_trace_tail(GitlabClient& client, std::string_view project, std::uint64_t job_id,
                                           std::size_t keep) {
  auto encoded = gitlab_project_path_encoded(project);
  if (!encoded) return forge_fail(encoded.error());
  return gitlab_get_text_tail(client, fmt::format("/projects/{}/jobs/{}/trace", *encoded, job_id), keep);
}

// Expects a project that is already encoded, unlike the builders below, which encode it
// themselves; encoding it twice would name a different project. The branch is encoded here because
// it may contain "/" or "&".
std::string open_merge_request_path(std::string_view encoded_project, std::string_view branch) {
  return fmt::format("/projects/{}/merge_requests?state=opened&source_branch={}", encoded_project, percent_encode_into(branch));
}

// The commit id goes into the query unencoded, so it must pass the check first. Descending ids put
// the newest pipelines on the first page, which is the only one commit_pipelines reads.
Result<std::string> commit_pipelines_path(std::string_view project, std::string_view sha) {
  auto encoded = gitlab_project_path_encoded(project);
  if (!encoded) return std::unexpected(encoded.error());
  if (!looks_like_commit_sha(sha)) return failf("not a commit id: {}", sha);
  return fmt::format("/projects/{}/pipelines?sha={}&order_by=id&sort=desc", *encoded, sha);
}

// The encoded brackets spell "scope[]", the list form of the parameter.
Result<std::string> failed_pipeline_jobs_path(std::string_view project, std::uint64_t pipeline_id) {
  auto encoded = gitlab_project_path_encoded(project);
  if (!encoded) return std::unexpected(encoded.error());
  return fmt::format("/projects/{}/pipelines/{}/jobs?scope%5B%5D=failed", *encoded, pipeline_id);
}

// Reads one page, so at most 100 open merge requests of the branch are considered. The branch is
// passed on to the selection as well, which does not rely on the server's filter alone.
ForgeResult<std::optional<GitlabMergeRequestDetail>> find_open_merge_request(GitlabClient& client,
                                                                            std::string_view encoded_project,
                                                                            std::string_view branch) {
  auto list = gitlab_get_paged(client, open_merge_request_path(encoded_project, branch), 1);
  if (!list) return std::unexpected(std::move(list.error()));
  auto details = read_gitlab_merge_request_details(*list);
  if (!details) return forge_fail(std::move(details.error()));
  return select_open_merge_request(std::move(*details), branch);
}

ForgeResult<std::vector<GitlabPipeline>> commit_pipelines(GitlabClient& client, std::string_view project, std::string_view sha) {
  auto path = commit_pipelines_path(project, sha);
  if (!path) return forge_fail(path.error());
  auto list = gitlab_get_paged(client, *path, 1);
  if (!list) return std::unexpected(std::move(list.error()));
  return lift(read_gitlab_pipeline_list(*list));
}

// Takes the status from the list commit_pipelines returns, without a further request.
ForgeResult<std::optional<GitlabPipelineStatus>> commit_pipeline_status(GitlabClient& client, std::string_view project,
                                                                        std::string_view sha) {
  auto pipelines = commit_pipelines(client, project, sha);
  if (!pipelines) return std::unexpected(std::move(pipelines.error()));
  return newest_pipeline_status(*pipelines);
}

// Two pages at most, so jobs beyond the first 200 failed ones are left out without notice.
ForgeResult<std::vector<GitlabFailedJob>> failed_pipeline_jobs(GitlabClient& client, std::string_view project,
                                                               std::uint64_t pipeline_id) {
  auto path = failed_pipeline_jobs_path(project, pipeline_id);
  if (!path) return forge_fail(path.error());
  auto list = gitlab_get_paged(client, *path, 2);
  if (!list) return std::unexpected(std::move(list.error()));
  return lift(read_gitlab_failed_jobs(*list));
}

}  // namespace wendro::forge
