/*
 * Assembles the full view of one pull request, issue or workflow run from several GETs made in
 * sequence. Each read fetches the main object first and stops if it is unreadable, then fetches
 * the dependent lists and hands them to the shared readers, filling the result as it goes. An
 * error from any step is passed straight up, so a result exists only when all its requests
 * succeeded. Comments and issue events are paged with a common page limit; files, reviews and jobs
 * are read from one page of 100.
 */
#include "daemon/forge/github/api/details.hpp"

#include <fmt/format.h>

#include "daemon/forge/github/api/checks.hpp"
#include "daemon/forge/github/api/readers.hpp"
#include "daemon/forge/github/api/timeline.hpp"

namespace wendro::forge {
namespace {

// Bounds both the comment and the event loop: 5 pages of 100 make 500 entries at most.
constexpr int kPages = 5;
// Has to equal the per_page value written in the paged URLs. If they differ, a full page is no
// longer recognised and paging stops after the first.
constexpr std::size_t kPageSize = 100;

// Gives null for a value that is not an object as well as for a missing key, so callers need a
// single check.
const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

std::string text_or(const json::Value& v, std::string_view key, std::string_view fallback) {
  const json::Value* m = member(v, key);
  return m && m->is_string() ? m->as_string() : std::string(fallback);
}

// Accepts a non-negative integer whether the parser stored it as signed or unsigned; a negative
// number, a fraction or any other type gives no count.
std::optional<std::uint64_t> count_of(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  if (m && m->is_unsigned()) return m->as_unsigned();
  if (m && m->is_signed() && m->as_signed() >= 0) return static_cast<std::uint64_t>(m->as_signed());
  return std::nullopt;
}

ForgeError unreadable(std::string text) { return ForgeError(Error(std::move(text))); }

// A full page means there may be another one; a shorter page, or a value that is not an array,
// ends the paging.
bool full_page(const json::Value& page) { return page.is_array() && page.as_array().size() == kPageSize; }

}  // namespace

// Joins the pages until one comes back short. With 200 comments a third request is made and
// returns an empty page, which ends the loop. Comments past the 500th are left out without any
// flag to the caller.
ForgeResult<json::Value> read_issue_comment_pages(GithubClient& client, const std::string& repo, std::uint64_t number) {
  json::Array all;
  for (int page = 1; page <= kPages; ++page) {
    auto got = github_get_json(client, fmt::format("/repos/{}/issues/{}/comments?per_page=100&page={}", repo, number, page));
    if (!got) return forge_fail(std::move(got.error()));
    if (!got->value.is_array()) return forge_fail(unreadable(fmt::format("GitHub returned unreadable comments for {}#{}", repo, number)));
    const bool full = full_page(got->value);
    for (auto& e : got->value.as_array()) all.push_back(std::move(e));
    if (!full) break;
  }
  return json::Value(std::move(all));
}

ForgeResult<std::vector<GithubComment>> read_issue_comments(GithubClient& client, const std::string& repo, std::uint64_t number) {
  auto pages = read_issue_comment_pages(client, repo, number);
  if (!pages) return forge_fail(std::move(pages.error()));
  return read_github_comments(*pages);
}

// Requests run in the order pull, files, checks, reviews, comments. The checks need the head
// commit read from the pull, so the pull must be parsed first. The local `pr` refers into the
// first reply, which therefore has to stay intact until the last fields are taken.
ForgeResult<GithubPullDetail> read_pull_detail(GithubClient& client, const std::string& repo, std::uint64_t number) {
  const std::string path = fmt::format("/repos/{}/pulls/{}", repo, number);
  auto reply = github_get_json(client, path);
  if (!reply) return forge_fail(std::move(reply.error()));
  const json::Value& pr = reply->value;
  auto pull = read_github_pull(pr, repo);
  if (!pull) return forge_fail(unreadable("GitHub returned an unreadable pull request"));
  GithubPullDetail detail;
  const auto changed = count_of(pr, "changed_files");
  // With no changed files, or no readable count, the files request is skipped and the list stays
  // empty. Otherwise one page is read, with the patch text held to a budget of 524288 bytes (512
  // KiB).
  if (changed && *changed > 0) {
    auto files = github_get_json(client, path + "/files?per_page=100");
    if (!files) return forge_fail(std::move(files.error()));
    auto [list, truncated] = read_github_pr_files(files->value, *changed, kPullPatchBudget);
    detail.files = std::move(list);
    detail.files_truncated = truncated;
  }
  // One reply serves twice: as the summary on the pull and as the list of single runs in the
  // detail.
  auto checks = read_commit_checks(client, repo, pull->head_sha);
  if (!checks) return forge_fail(std::move(checks.error()));
  pull->checks = summarize_checks(*checks);
  detail.checks = read_github_check_runs(*checks);
  auto reviews = github_get_json(client, path + "/reviews?per_page=100");
  if (!reviews) return forge_fail(std::move(reviews.error()));
  pull->review_decision = review_decision_of(reviews->value);
  detail.reviews = read_github_reviews(reviews->value);
  auto comments = read_issue_comments(client, repo, number);
  if (!comments) return forge_fail(std::move(comments.error()));
  detail.comments = std::move(*comments);
  // The pull is moved only now because its checks and review decision were still being filled in
  // above.
  detail.pull = std::move(*pull);
  detail.body = text_or(pr, "body", "");
  detail.state = text_or(pr, "state", "open");
  const json::Value* merged = member(pr, "merged");
  detail.merged = merged && merged->is_bool() && merged->as_bool();
  // GitHub sends null while it is still working out mergeability, so the field is set only from a
  // real boolean and "not known yet" stays distinct from false.
  if (const json::Value* m = member(pr, "mergeable"); m && m->is_bool()) detail.mergeable = m->as_bool();
  if (const json::Value* m = member(pr, "mergeable_state"); m && m->is_string()) detail.mergeable_state = m->as_string();
  detail.additions = count_of(pr, "additions").value_or(0);
  detail.deletions = count_of(pr, "deletions").value_or(0);
  detail.changed_files = changed.value_or(0);
  return detail;
}

// Reads the issue, its comments and then its events. Event pages are collected whole and passed to
// the timeline reader together, so it sees the history in one go.
ForgeResult<GithubIssueDetail> read_issue_detail(GithubClient& client, const std::string& repo, std::uint64_t number) {
  const std::string path = fmt::format("/repos/{}/issues/{}", repo, number);
  auto reply = github_get_json(client, path);
  if (!reply) return forge_fail(std::move(reply.error()));
  auto issue = read_github_issue(reply->value, repo);
  if (!issue) return forge_fail(unreadable("GitHub returned an unreadable issue"));
  auto comments = read_issue_comments(client, repo, number);
  if (!comments) return forge_fail(std::move(comments.error()));
  std::vector<json::Value> pages;
  bool truncated = false;
  for (int page = 1; page <= kPages; ++page) {
    auto got = github_get_json(client, fmt::format("{}/events?per_page=100&page={}", path, page));
    if (!got) return forge_fail(std::move(got.error()));
    // Measured before the page is moved away, as the moved-from value can no longer be counted. A
    // page that is not an array also counts as not full and ends the loop.
    const bool full = full_page(got->value);
    pages.push_back(std::move(got->value));
    if (!full) break;
    // Reached only after a full page, so it becomes true just when the fifth page was full.
    // Exactly 500 events therefore also report truncation, although nothing more may exist.
    truncated = page == kPages;
  }
  GithubIssueDetail detail;
  // The opening of the issue is put first, built from its creation time and author; the entries
  // read from the events follow it.
  detail.history.push_back(WorkItemHistoryEntry{issue->created_at, issue->author, true, {}});
  for (auto& entry : read_issue_timeline(pages)) detail.history.push_back(std::move(entry));
  detail.history_truncated = truncated;
  detail.comments = std::move(*comments);
  detail.body = text_or(reply->value, "body", "");
  detail.state = text_or(reply->value, "state", "open");
  detail.issue = std::move(*issue);
  return detail;
}

// Only the first 100 jobs are read, and nothing in the result tells that a run has more.
ForgeResult<std::pair<GithubWorkflowRun, std::vector<GithubRunJob>>> read_run_detail(GithubClient& client,
                                                                                     const std::string& repo,
                                                                                     std::uint64_t run_id) {
  const std::string path = fmt::format("/repos/{}/actions/runs/{}", repo, run_id);
  auto run_reply = github_get_json(client, path);
  if (!run_reply) return forge_fail(std::move(run_reply.error()));
  auto run = read_github_workflow_run(run_reply->value, repo);
  if (!run) return forge_fail(unreadable("GitHub returned an unreadable workflow run"));
  auto jobs = github_get_json(client, path + "/jobs?per_page=100");
  if (!jobs) return forge_fail(std::move(jobs.error()));
  return std::make_pair(std::move(*run), read_github_run_jobs(jobs->value));
}

}  // namespace wendro::forge
