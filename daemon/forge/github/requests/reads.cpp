/*
 * Answers read requests for a single account by fetching from GitHub and packing the result into a
 * server message. The handlers share one shape: the repository name is checked, with_github_client
 * runs a reader with a client for the account, and an error becomes an account error reply.
 * Nothing is kept here between requests, and the results go straight into the reply.
 */
#include "daemon/forge/github/requests/requests.hpp"

#include <sstream>

#include <fmt/format.h>

#include "util/log/log.hpp"
#include "daemon/forge/github/api/app.hpp"
#include "daemon/forge/github/api/checks.hpp"
#include "daemon/forge/github/api/details.hpp"
#include "daemon/forge/github/api/issues.hpp"
#include "daemon/forge/github/api/job_log.hpp"
#include "daemon/forge/github/api/readers.hpp"
#include "daemon/forge/core/json_reply.hpp"
#include "daemon/forge/core/request_helpers.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/forges.hpp"
#include "util/platform/programs/helper_program.hpp"
#include "util/text/ascii.hpp"

// The GitHub reads a client asks of one account: a repository's open issues and the details of
// a run, pull request, issue or check log.
namespace wendro::forge {

using Log = log::Log;
using log::kv;

namespace cm = client_message;
namespace sm = server_message;

// Fetches the open issues of one repository directly from GitHub, not from the poll's snapshot, so
// the poll's cap on issues doesn't apply here.
ServerMessage list_repo_issues(GithubService& service, const cm::ListGithubRepoIssues& request) {
  const Uuid& id = request.account_id;
  // A malformed name is refused before a client is involved, so it costs no GitHub request.
  if (!is_valid_repo_slug(request.repo))
    return github_account_error(id, fmt::format("'{}' is not an owner/name repository", request.repo));
  if (auto found = service.host_account("this request", id); !found) return github_account_error(id, found.error().message());
  auto listed = service.with_github_client(
      id, [&](GithubClient& client, const GithubAccountConfig&) { return read_open_issues(client, request.repo); });
  if (!listed) return github_account_error(id, error_text(listed.error()));
  std::vector<GithubIssue> issues;
  // Each entry read carries an issue as one of its members; only that part is moved into the
  // reply. The second half of the result is passed on unchanged. A repository without open issues
  // gives an empty list, not an error.
  for (auto& entry : listed->first) issues.push_back(std::move(entry.issue));
  return ServerMessage::make(sm::GithubRepoIssues{id, request.repo, std::move(issues), listed->second});
}

ServerMessage get_github_run(GithubService& service, const cm::GetGithubRun& request) {
  const Uuid& id = request.account_id;
  if (!is_valid_repo_slug(request.repo))
    return github_account_error(id, fmt::format("'{}' is not an owner/name repository", request.repo));
  if (auto found = service.host_account("this request", id); !found) return github_account_error(id, found.error().message());
  // The lambda captures by reference, which holds because its result is used within this call; the
  // request must outlive the read.
  auto detail = service.with_github_client(id, [&](GithubClient& client, const GithubAccountConfig&) {
    return read_run_detail(client, request.repo, request.run_id);
  });
  if (!detail) return github_account_error(id, error_text(detail.error()));
  // The inner GithubRunDetail is the data, joined from the account id and the two halves of the
  // result; the outer one from sm is the message that wraps it.
  return ServerMessage::make(sm::GithubRunDetail{GithubRunDetail{id, std::move(detail->first), std::move(detail->second)}});
}

ServerMessage get_github_pull(GithubService& service, const cm::GetGithubPull& request) {
  const Uuid& id = request.account_id;
  if (!is_valid_repo_slug(request.repo))
    return github_account_error(id, fmt::format("'{}' is not an owner/name repository", request.repo));
  auto detail = service.with_github_client(id, [&](GithubClient& client, const GithubAccountConfig&) {
    return read_pull_detail(client, request.repo, request.number);
  });
  if (!detail) return github_account_error(id, error_text(detail.error()));
  // The reader is given only the client, repository and number, so the account id has to be filled
  // in before the detail is sent.
  detail->account_id = id;
  return ServerMessage::make(sm::GithubPullDetail{std::move(*detail)});
}

ServerMessage get_github_issue(GithubService& service, const cm::GetGithubIssue& request) {
  const Uuid& id = request.account_id;
  if (!is_valid_repo_slug(request.repo))
    return github_account_error(id, fmt::format("'{}' is not an owner/name repository", request.repo));
  auto detail = service.with_github_client(id, [&](GithubClient& client, const GithubAccountConfig&) {
    return read_issue_detail(client, request.repo, request.number);
  });
  if (!detail) return github_account_error(id, error_text(detail.error()));
  // As with a pull, the id is added here because read_issue_detail isn't told which account it
  // reads for.
  detail->account_id = id;
  return ServerMessage::make(sm::GithubIssueDetail{std::move(*detail)});
}

// Fetches the log of one check run. The reply repeats the account, repository and check run id
// beside the text, so it can be matched to its request.
ServerMessage get_github_check_log(GithubService& service, const cm::GetGithubCheckLog& request) {
  const Uuid& id = request.account_id;
  if (!is_valid_repo_slug(request.repo))
    return github_account_error(id, fmt::format("'{}' is not an owner/name repository", request.repo));
  auto log = service.with_github_client(id, [&](GithubClient& client, const GithubAccountConfig&) {
    return fetch_check_log(client, request.repo, request.check_run_id);
  });
  if (!log) return github_account_error(id, error_text(log.error()));
  // The truncated flag travels with the text, so the client can tell a shortened log from a full
  // one.
  return ServerMessage::make(sm::GithubCheckLog{id, request.repo, request.check_run_id, std::move(log->log), log->truncated});
}

}  // namespace wendro::forge
