/*
 * Lists a repository's open issues and reads the text and links of a single one. The listing walks
 * pages and turns each usable entry into an issue with its body and dependency counts, while the
 * single reads fetch one issue's discussion or its dependency numbers. Replies of the wrong shape
 * are treated as failures rather than as empty results, because callers compare these lists with
 * what they already hold.
 */
#include "daemon/forge/github/api/issues.hpp"

#include <fmt/format.h>

#include "daemon/forge/github/api/details.hpp"

namespace wendro::forge {
namespace {

// Any missing or odd part of the summary counts as 0, so an issue without dependency data looks
// the same as one with no dependencies.
std::uint64_t summary_count(const json::Value& issue, std::string_view key) {
  const json::Value* summary = issue.is_object() ? issue.find("issue_dependencies_summary") : nullptr;
  const json::Value* n = summary && summary->is_object() ? summary->find(key) : nullptr;
  if (n && n->is_unsigned()) return n->as_unsigned();
  return 0;
}

}  // namespace

// Requests pages until one holds fewer than 100 raw entries or five have been read. A failure on a
// later page discards the earlier ones, so the caller never mistakes a partial list for a full
// one.
ForgeResult<std::pair<std::vector<OpenIssueEntry>, bool>> read_open_issues(GithubClient& client, const std::string& repo) {
  std::vector<OpenIssueEntry> entries;
  bool truncated = false;
  for (int page = 1; page <= 5; ++page) {
    auto reply = github_get_json(client, fmt::format("/repos/{}/issues?state=open&per_page=100&sort=updated&page={}", repo, page));
    if (!reply) return forge_fail(std::move(reply.error()));
    // Read as the end of the list, a page that is not one would make the issues past it look
    // closed to whoever compares the listing with its cards.
    if (!reply->value.is_array())
      return forge_fail(ForgeError(Error(fmt::format("GitHub returned open issues of {} (page {}) that are not a list", repo, page))));
    const auto& list = reply->value.as_array();
    for (const auto& e : list) {
      if (e.is_object() && e.find("pull_request")) continue;  // the issues list also carries pull requests
      auto issue = read_github_issue(e, repo);
      // A single unreadable entry is skipped and does not fail the listing, unlike a page that is
      // not a list.
      if (!issue) continue;
      const json::Value* body = e.is_object() ? e.find("body") : nullptr;
      entries.push_back(OpenIssueEntry{std::move(*issue), body && body->is_string() ? body->as_string() : std::string(),
                                       summary_count(e, "blocked_by"), summary_count(e, "blocking")});
    }
    if (list.size() != 100) break;  // counted before pull requests are left out
    // Four full pages and a fifth of 99 leave the flag false; a fifth page of 100 sets it, even if
    // it happens to be the last. Pages 1 to 4 write false here.
    truncated = page == 5;
  }
  return std::make_pair(std::move(entries), truncated);
}

// Returns the body with the discussion, which is limited to the pages the shared comment reader
// collects.
ForgeResult<std::pair<std::string, std::vector<IssueThreadComment>>> read_issue_thread(GithubClient& client,
                                                                                        const std::string& repo,
                                                                                        std::uint64_t number) {
  auto reply = github_get_json(client, fmt::format("/repos/{}/issues/{}", repo, number));
  if (!reply) return forge_fail(std::move(reply.error()));
  const json::Value* body = reply->value.is_object() ? reply->value.find("body") : nullptr;
  // GitHub sends null for an issue without a description, so null is accepted and becomes an empty
  // string. A reply with no body member at all, or one of another type, is an error.
  if (!body || !(body->is_string() || body->is_null()))
    return forge_fail(ForgeError(Error(fmt::format("GitHub returned an unreadable issue {}#{}", repo, number))));
  auto comments = read_issue_comment_pages(client, repo, number);
  if (!comments) return forge_fail(std::move(comments.error()));
  return std::make_pair(body->is_string() ? body->as_string() : std::string(), read_thread_comments(*comments));
}

// `kind` goes straight into the path and the error text. The repository's suffix is passed along
// so that only issues of the same repository are returned, since a bare number would mean nothing
// for another one.
ForgeResult<std::vector<std::uint64_t>> github_issue_dependency_numbers(GithubClient& client, const std::string& repo,
                                                                        std::uint64_t number, std::string_view kind) {
  auto reply = github_get_json(client, fmt::format("/repos/{}/issues/{}/dependencies/{}?per_page=100", repo, number, kind));
  if (!reply) return forge_fail(std::move(reply.error()));
  // Anything but a list is a failure: read as "none", it would drop the issue's links.
  if (!reply->value.is_array())
    return forge_fail(ForgeError(
        Error(fmt::format("GitHub returned a {} dependency reply for {}#{} that is not a list", kind, repo, number))));
  return read_same_repo_issue_numbers(reply->value.as_array(), same_repo_suffix(repo));
}

}  // namespace wendro::forge
