/*
 * Rebuilds the repository, pull, issue and run lists of a poll snapshot from the cached results of
 * earlier reads. Repositories are filtered and merged with their cached data first, then sorted,
 * and only then are the pulls gathered from the repositories that remain. Everything is read from
 * and written to the one GithubPollState passed in, and no request is made.
 */
#include "daemon/forge/github/poll/poll.hpp"

#include <algorithm>
#include <cstdint>

// The snapshot lists of a GitHub poll, built from the poll state's caches.
namespace wendro::forge {
namespace {

constexpr std::size_t kIssueCap = 500;
constexpr std::size_t kRunCap = 200;

}  // namespace

// Takes the repositories from the caller rather than from the cache, so a cached repository absent
// from repos adds no pulls. The result follows the order of repos, and a pull without a cached
// check or review keeps the values it came with.
std::vector<GithubPull> snapshot_pulls(const std::vector<GithubRepo>& repos, const GithubPollState& state) {
  std::vector<GithubPull> out;
  for (const auto& r : repos) {
    auto c = state.repo_cache.find(r.full_name);
    if (c == state.repo_cache.end()) continue;
    for (const auto& p : c->second.pulls) {
      GithubPull pull = p;
      if (auto k = state.pull_checks.find(github_checks_key(p)); k != state.pull_checks.end()) pull.checks = k->second.state;
      if (auto v = state.pull_reviews.find(github_review_key(p)); v != state.pull_reviews.end()) pull.review_decision = v->second.decision;
      out.push_back(std::move(pull));
    }
  }
  return out;
}

void github_snapshot_lists(const GithubAccountConfig& account, GithubPollState& state) {
  auto& snap = state.snapshot;
  snap.repos.clear();
  snap.pulls.clear();
  snap.issues.clear();
  snap.runs.clear();
  for (const auto& r : state.repo_listing) {
    // Skipping here, before issues and runs are appended, keeps a hidden repository out of all
    // four lists.
    if (in_account_list(account.hidden, r.full_name)) continue;
    GithubRepo repo = r;
    if (auto c = state.repo_cache.find(r.full_name); c != state.repo_cache.end()) {
      repo.open_pulls = c->second.pulls.size();
      snap.issues.insert(snap.issues.end(), c->second.issues.begin(), c->second.issues.end());
    }
    if (auto k = state.default_branch_checks.find(r.full_name); k != state.default_branch_checks.end())
      repo.default_checks = k->second.state;
    if (auto runs = state.repo_runs.find(r.full_name); runs != state.repo_runs.end())
      snap.runs.insert(snap.runs.end(), runs->second.begin(), runs->second.end());
    snap.repos.push_back(std::move(repo));
  }
  std::stable_sort(snap.repos.begin(), snap.repos.end(), [&](const GithubRepo& a, const GithubRepo& b) {
    const bool pa = in_account_list(account.pinned, a.full_name), pb = in_account_list(account.pinned, b.full_name);
    if (pa != pb) return pa;
    // A repository without a push time counts as the oldest possible, so it ends up last within
    // its pinned or unpinned group.
    const std::int64_t ta = a.pushed_at ? a.pushed_at->unix_ms() : INT64_MIN;
    const std::int64_t tb = b.pushed_at ? b.pushed_at->unix_ms() : INT64_MIN;
    if (ta != tb) return ta > tb;
    return a.full_name < b.full_name;
  });
  snap.pulls = snapshot_pulls(snap.repos, state);
  std::stable_sort(snap.pulls.begin(), snap.pulls.end(),
                   [](const GithubPull& a, const GithubPull& b) { return a.updated_at.unix_ms() > b.updated_at.unix_ms(); });
  std::stable_sort(snap.issues.begin(), snap.issues.end(),
                   [](const GithubIssue& a, const GithubIssue& b) { return a.updated_at.unix_ms() > b.updated_at.unix_ms(); });
  // Cutting after the sort drops the least recently updated issues: of 620, the 120 oldest go.
  if (snap.issues.size() > kIssueCap) snap.issues.resize(kIssueCap);
  std::stable_sort(snap.runs.begin(), snap.runs.end(), [](const GithubWorkflowRun& a, const GithubWorkflowRun& b) {
    if (a.created_at.unix_ms() != b.created_at.unix_ms()) return a.created_at.unix_ms() > b.created_at.unix_ms();
    return a.id > b.id;
  });
  if (snap.runs.size() > kRunCap) snap.runs.resize(kRunCap);
}

}  // namespace wendro::forge
