/*
 * Downloads the end of an Actions job log and shapes it into readable text. The raw fetch uses the
 * client's request builder and error mapping but not its cache; the check log is made from that
 * tail by decoding, removing timestamps and cutting again.
 */
#include "daemon/forge/github/api/job_log.hpp"

#include <fmt/format.h>

#include "daemon/forge/core/log_text.hpp"
#include "daemon/forge/core/wire.hpp"
#include "util/text/unicode.hpp"

namespace wendro::forge {

ForgeResult<JobLogTail> fetch_job_log_tail(GithubClient& client, std::string_view repo, std::uint64_t job_id,
                                           std::size_t max_bytes) {
  std::string path = fmt::format("/repos/{}/actions/jobs/{}/logs", repo, job_id);
  auto request = github_request(client, "GET", path);
  if (!request) return forge_fail(request.error());
  ++client.requests;
  // Passing a byte count here is what makes a successful body arrive as its last bytes.
  auto reply = exchange(client.http, *request, read_github_reply(max_bytes));
  if (!reply)
    return forge_fail(exchange_error(reply.error(), fmt::format("failed to reach GitHub for {}", path), "failed to read the GitHub log"));
  record_rate_limit(client, reply->headers);
  if (reply->status != 200)
    return forge_fail(github_response_error(client, reply->status, reply->headers, reply->body, "log request"));
  return JobLogTail{std::move(reply->body), reply->truncated};
}

// The check run id is used as the job id. A not-found error is replaced by a message a reader can
// act on; other errors pass through unchanged.
ForgeResult<CheckLog> fetch_check_log(GithubClient& client, std::string_view repo, std::uint64_t check_run_id) {
  auto tail = fetch_job_log_tail(client, repo, check_run_id, kCheckLogDownloadBytes);
  if (!tail) {
    if (is_not_found_error(tail.error()))
      return forge_fail(Error("this check has no GitHub Actions log (expired or not an Actions job)"));
    return std::unexpected(std::move(tail.error()));
  }
  // Decoding is lossy because a tail cut at a byte count can begin inside a multi-byte character.
  // Timestamps go before the second cut, so the 65536 bytes kept are log text rather than
  // prefixes.
  std::string text = strip_log_timestamps(text::lossy_utf8(tail->bytes));
  LogTail kept = tail_log_text(text, kCheckLogTextBytes);
  // Either cut marks the log as truncated: the one at 131072 bytes during the download or the one
  // on the cleaned text.
  return CheckLog{std::move(kept.text), tail->truncated || kept.cut};
}

}  // namespace wendro::forge
