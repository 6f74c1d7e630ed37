#pragma once
// The API client of one GitLab account (REST version 4 under the account's base address):
// the core call every GitLab operation goes through, paged lists, the streamed tail of a job
// trace, and the refusals turned into GitlabError or GitlabThrottled with their waits.
// Redirects are never followed. Calls block (run them on the blocking pool).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/forge/core/endpoints.hpp"
#include "daemon/forge/core/error.hpp"
#include "daemon/forge/gitlab/records.hpp"
#include "daemon/forge/core/reply_headers.hpp"
#include "util/http/http_client.hpp"
#include "util/json/value.hpp"
#include "util/timestamp.hpp"

namespace wendro::forge {

inline constexpr std::size_t kGitlabBodyLimit = 16777216;
inline constexpr std::uint64_t kGitlabMaxWaitSecs = 3600;

struct GitlabClient {
  std::string base_url;  // normalised: no trailing "/" or "/api/v4"
  std::string token;     // a secret; used trimmed, sent even when empty
  http::HttpClient http{http::HttpClientConfig{}};
  std::uint64_t requests = 0;
  std::function<Timestamp()> clock = &Timestamp::now;
};

// Fails with the base URL's own text when it does not normalise.
Result<GitlabClient> gitlab_http_client(const ForgeEndpoints& endpoints, std::string_view base_url, std::string token);
Result<std::vector<http::Header>> gitlab_headers(const GitlabClient& client, std::string_view accept);
Result<std::string> gitlab_api_url(const GitlabClient& client, std::string_view path);
// "{METHOD} {path before its ?}".
std::string gitlab_request_label(std::string_view method, std::string_view path);

std::string gitlab_error_message(std::string_view body);
ForgeError gitlab_status_error(int status, const Headers& headers, std::string_view body, std::string_view what,
                               Timestamp now);

struct GitlabReply {
  json::Value value;
  Headers headers;
};
ForgeResult<GitlabReply> gitlab_request_with_headers(GitlabClient& client, std::string_view method, std::string_view path,
                                                     const std::optional<json::Value>& body);
ForgeResult<json::Value> gitlab_get(GitlabClient& client, std::string_view path);
ForgeResult<json::Value> gitlab_request(GitlabClient& client, std::string_view method, std::string_view path,
                                        const std::optional<json::Value>& body);
// Every page's items in one array, while "x-next-page" names a later page and the cap allows.
ForgeResult<json::Value> gitlab_get_paged(GitlabClient& client, std::string_view path, std::uint32_t page_cap);

struct GitlabTextTail {
  std::string bytes;
  bool cut = false;
};
ForgeResult<GitlabTextTail> gitlab_get_text_tail(GitlabClient& client, std::string_view path, std::size_t keep);
// The trace of a job of a project (plain "group/project" path).
ForgeResult<GitlabTextTail> job_trace_tail(GitlabClient& client, std::string_view project, std::uint64_t job_id,
                                           std::size_t keep);
// The open merge request of a branch (first page), not from a fork; `encoded_project` is
// checked and percent-encoded by the caller.
ForgeResult<std::optional<GitlabMergeRequestDetail>> find_open_merge_request(GitlabClient& client,
                                                                            std::string_view encoded_project,
                                                                            std::string_view branch);
// A commit's pipelines (at most 100, newest first), and the status of its newest one.
ForgeResult<std::vector<GitlabPipeline>> commit_pipelines(GitlabClient& client, std::string_view project, std::string_view sha);
ForgeResult<std::optional<GitlabPipelineStatus>> commit_pipeline_status(GitlabClient& client, std::string_view project,
                                                                        std::string_view sha);
// A pipeline's failed jobs that may not fail (at most two pages).
ForgeResult<std::vector<GitlabFailedJob>> failed_pipeline_jobs(GitlabClient& client, std::string_view project,
                                                               std::uint64_t pipeline_id);

// The paths of the merge-request and pipeline reads, checked and encoded.
std::string open_merge_request_path(std::string_view encoded_project, std::string_view branch);
Result<std::string> commit_pipelines_path(std::string_view project, std::string_view sha);
Result<std::string> failed_pipeline_jobs_path(std::string_view project, std::uint64_t pipeline_id);

}  // namespace wendro::forge
