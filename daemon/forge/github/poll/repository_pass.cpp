/*
 * Brings an account's repository caches up to date with as few GitHub requests as the age rules
 * allow. The pass lists the repositories, drops the hidden ones, reads pulls, issues, runs and
 * default branch checks for each that is due, then reads checks and reviews for the cached pulls.
 * Results go into the poll state as they arrive, so a pass that stops halfway keeps what it has
 * read. Ages are measured on the steady clock, while GitHub's own timestamps are compared with
 * wall time.
 */
#include "daemon/forge/github/poll/poll.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/forge/github/api/checks.hpp"
#include "daemon/forge/github/api/readers.hpp"
#include "daemon/forge/core/request_helpers.hpp"
#include "util/clock.hpp"
#include "util/log/log.hpp"

// The repository pass of a GitHub poll: listing, pulls, issues, runs, checks and reviews.
namespace wendro::forge {

using log::kv;
namespace {

using namespace std::chrono_literals;

const log::Log& service_log() {
  static const log::Log log("wendro_daemon::github::service");
  return log;
}

constexpr auto kListingReuse = 600s;
constexpr auto kQuietRepoReuse = 600s;
constexpr auto kActivityReuse = 600s;
constexpr auto kChecksReuse = 600s;
constexpr std::int64_t kActiveWindowSecs = 1209600;  // 14 days
constexpr std::int64_t kRecentPullSecs = 900;
constexpr std::size_t kListingPages = 10;

// A time never recorded counts as old enough, which is how resetting `repo_listing_at` forces a
// new listing.
bool at_least(std::optional<PollClock::time_point> at, std::chrono::seconds age, PollClock::time_point now) {
  return !at || now - *at >= age;
}

std::optional<std::uint16_t> status_of(const ForgeError& e) { return github_error_status(e); }

// Fails the pass: a rate limit, a 401, and (for pull checks and reviews) anything that is no
// refused status.
bool fails_pass(const ForgeError& e, bool non_status_fails) {
  // These errors would meet the following requests as well, so going on would only spend more of
  // them. Other statuses, such as a 404, concern one resource and are left to the caller.
  if (is_github_rate_limited(e)) return true;
  auto status = status_of(e);
  if (!status) return non_status_fails;
  return *status == 401;
}

}  // namespace

// Returns the names whose pulls were really read, which `notify_pull_changes` needs to tell a
// closed pull from an unread one. An error returns no names, though the caches already updated
// stay so.
ForgeResult<std::set<std::string>> refresh_repository_snapshot(GithubClient& client, const GithubAccountConfig& account,
                                                               GithubPollState& state) {
  const auto now = wendro::Clock::real().now_steady();
  // 1. Listing.
  if (at_least(state.repo_listing_at, kListingReuse, now)) {
    std::vector<GithubRepo> listing;
    // Reads at most 10 pages of 100, so 1000 repositories. A page short of 100 ends the loop: 250
    // repositories take three requests, and exactly 200 also take three, the last one empty.
    for (std::size_t page = 1; page <= kListingPages; ++page) {
      const std::string path =
          state.uses_app
              ? fmt::format("/installation/repositories?per_page=100&page={}", page)
              : fmt::format("/user/repos?per_page=100&sort=pushed&affiliation=owner,collaborator,organization_member&page={}",
                            page);
      auto got = github_get_json(client, path);
      if (!got) return forge_fail(std::move(got.error()));
      std::vector<GithubRepo> repos;
      if (state.uses_app) {
        // The installation endpoint wraps its list in an object, while the user endpoint answers
        // with the array itself.
        const json::Value* list = got->value.is_object() ? got->value.find("repositories") : nullptr;
        if (list) repos = read_github_repos(*list);
      } else {
        repos = read_github_repos(got->value);
      }
      const bool full = repos.size() == 100;
      listing.insert(listing.end(), std::make_move_iterator(repos.begin()), std::make_move_iterator(repos.end()));
      if (!full) break;
    }
    // Replaced only once the paging is done, so an error on a later page leaves the old listing
    // and its time, and the next pass tries again.
    state.repo_listing = std::move(listing);
    state.repo_listing_at = wendro::Clock::real().now_steady();
  }
  // 2. Selection, and pruning of what no selected repository owns.
  std::vector<const GithubRepo*> selected;
  std::set<std::string> names;
  for (const auto& r : state.repo_listing)
    if (!in_account_list(account.hidden, r.full_name)) {
      // These pointers refer into `state.repo_listing`, which must not change for the rest of the
      // pass.
      selected.push_back(&r);
      names.insert(r.full_name);
    }
  // Works for the maps keyed by repository name. The pull checks and reviews have longer keys and
  // are pruned at the end, once the live pulls are known.
  auto prune = [&](auto& map) { std::erase_if(map, [&](const auto& e) { return !names.count(e.first); }); };
  prune(state.repo_cache);
  prune(state.repo_runs);
  prune(state.activity_refreshed_at);
  prune(state.default_branch_checks);

  // 3. Repositories.
  std::set<std::string> refreshed;
  const std::int64_t wall_now = Timestamp::now().unix_ms() / 1000;
  for (const GithubRepo* repo : selected) {
    const std::string& name = repo->full_name;
    const bool pinned = in_account_list(account.pinned, name);
    auto cached = state.repo_cache.find(name);
    // Active means pinned, with open pulls in the cache, or pushed to within 14 days. Other
    // repositories are quiet: their pulls are read at most once in 600 s, and their runs and
    // branch checks not at all.
    const bool active = pinned || (cached != state.repo_cache.end() && !cached->second.pulls.empty()) ||
                        (repo->pushed_at && wall_now - repo->pushed_at->unix_ms() / 1000 < kActiveWindowSecs);
    bool runs_active = false;
    if (auto runs = state.repo_runs.find(name); runs != state.repo_runs.end())
      for (const auto& run : runs->second) runs_active |= is_active_run_status(run.status);
    auto activity_at = state.activity_refreshed_at.find(name);
    // Issues and runs change less urgently than pulls, so they have their own 600 s timer. A
    // pinned repository or one with a run in progress skips the timer and is read on each pass.
    const bool activity_due = pinned || runs_active || activity_at == state.activity_refreshed_at.end() ||
                              wendro::Clock::real().now_steady() - activity_at->second >= kActivityReuse;
    // A quiet repository that isn't in the cache is still read, so its open pulls can make it
    // active from the next pass on.
    if (!active && cached != state.repo_cache.end() && wendro::Clock::real().now_steady() - cached->second.fetched_at < kQuietRepoReuse)
      continue;

    auto pulls_reply = github_get_json(client, fmt::format("/repos/{}/pulls?state=open&per_page=100", name));
    if (!pulls_reply) {
      auto status = status_of(pulls_reply.error());
      // GitHub refuses this one repository, so the pass goes on without it. Its cache entry goes,
      // which takes its pulls out of the snapshot and makes the next pass ask again. Its name
      // stays out of `refreshed`, so those pulls aren't taken for closed.
      if (status && (*status == 403 || *status == 404 || *status == 409 || *status == 451)) {
        service_log().debug("GitHub repository pulls unreadable",
                            {kv("repo", name), kv("error", error_text(pulls_reply.error()))});
        state.repo_cache.erase(name);
        continue;
      }
      return forge_fail(std::move(pulls_reply.error()));
    }
    auto pulls = read_github_pulls(pulls_reply->value, name);
    std::vector<GithubIssue> issues;
    if (activity_due) {
      auto list = read_optional_list(client, fmt::format("/repos/{}/issues?state=open&per_page=100&sort=updated", name));
      if (!list) return forge_fail(std::move(list.error()));
      if (*list) issues = read_github_issues(**list, name);
    } else if (cached != state.repo_cache.end()) {
      // The entry below is replaced as a whole, so issues that weren't due must be carried over or
      // they would vanish.
      issues = cached->second.issues;
    }
    state.repo_cache[name] = RepoCacheEntry{std::move(pulls), std::move(issues), wendro::Clock::real().now_steady()};
    refreshed.insert(name);
    if (active && activity_due) {
      auto list = read_optional_list(client, fmt::format("/repos/{}/actions/runs?per_page=10", name));
      if (!list) return forge_fail(std::move(list.error()));
      // No list means the runs can't be read here, so older ones are removed and not shown as
      // current.
      if (*list)
        state.repo_runs[name] = read_github_workflow_runs(**list, name);
      else
        state.repo_runs.erase(name);
    }
    // Set for quiet repositories too, whose issues were read even though their runs weren't. It
    // comes after both reads, so a failure in either leaves the activity due.
    if (activity_due) state.activity_refreshed_at[name] = wendro::Clock::real().now_steady();
    auto branch = state.default_branch_checks.find(name);
    // Pending checks are read on each pass until they settle; settled ones are kept for 600 s
    // unless the repository is pinned.
    const bool checks_due = branch == state.default_branch_checks.end() || branch->second.state == GithubChecks::Pending ||
                            wendro::Clock::real().now_steady() - branch->second.at >= kChecksReuse || pinned;
    if (checks_due && active) {
      auto checks = read_commit_checks(client, name, repo->default_branch);
      if (checks) {
        // A failure without a status doesn't end the pass here, unlike for pull checks. The entry
        // is then erased, so the next pass that finds the repository active tries again.
        state.default_branch_checks[name] = ChecksEntry{summarize_checks(*checks), wendro::Clock::real().now_steady()};
      } else if (fails_pass(checks.error(), false)) {
        return forge_fail(std::move(checks.error()));
      } else {
        service_log().debug("default branch checks unreadable", {kv("repo", name), kv("error", error_text(checks.error()))});
        state.default_branch_checks.erase(name);
      }
    }
  }

  // 4. Checks and reviews of every cached pull request.
  std::set<std::string> live_checks, live_reviews;
  // Covers the pulls of repositories skipped above as well, since their checks and reviews can
  // change while the pull list is reused.
  for (const auto& [repo_name, entry] : state.repo_cache) {
    for (const auto& pull : entry.pulls) {
      const auto key = github_checks_key(pull);
      live_checks.insert(key);
      auto cached = state.pull_checks.find(key);
      const std::int64_t since_update = Timestamp::now().unix_ms() / 1000 - pull.updated_at.unix_ms() / 1000;
      // No checks on a recently updated pull may mean that they haven't started yet. With an
      // update 300 s ago, `None` is read again on each pass; with one 1000 s ago it is kept until
      // it is 600 s old.
      const bool due = cached == state.pull_checks.end() || cached->second.state == GithubChecks::Pending ||
                       (cached->second.state == GithubChecks::None && since_update < kRecentPullSecs) ||
                       wendro::Clock::real().now_steady() - cached->second.at >= kChecksReuse;
      if (due) {
        GithubChecks checks_state = GithubChecks::None;
        auto checks = read_commit_checks(client, pull.repo, pull.head_sha);
        if (checks) {
          checks_state = summarize_checks(*checks);
        } else if (fails_pass(checks.error(), true)) {
          return forge_fail(std::move(checks.error()));
        } else {
          service_log().debug("pull checks unreadable", {kv("repo", pull.repo), kv("number", pull.number),
                                                         kv("error", error_text(checks.error()))});
        }
        // A refused read is stored as `None` with its time, so the same reuse rules apply to it
        // and an older pull isn't asked about on each pass.
        state.pull_checks[key] = ChecksEntry{checks_state, wendro::Clock::real().now_steady()};
      }
      const auto rkey = github_review_key(pull);
      live_reviews.insert(rkey);
      auto review = state.pull_reviews.find(rkey);
      // Reviews have no timer: the decision is kept while the pull's `updated_at` stays the same.
      if (review != state.pull_reviews.end() && review->second.updated_at == pull.updated_at) continue;
      std::optional<GithubReviewDecision> decision;
      auto reviews = github_get_json(client, fmt::format("/repos/{}/pulls/{}/reviews?per_page=100", pull.repo, pull.number));
      if (reviews)
        decision = review_decision_of(reviews->value);
      else if (fails_pass(reviews.error(), true))
        return forge_fail(std::move(reviews.error()));
      // Stored with the pull's own update time, even when the reviews were refused and there is no
      // decision, so the next read waits for an update of the pull.
      state.pull_reviews[rkey] = ReviewEntry{decision, pull.updated_at};
    }
  }
  // 5. Pruning.
  std::erase_if(state.pull_checks, [&](const auto& e) { return !live_checks.count(e.first); });
  // Drops the entries of pulls that are closed or no longer cached. An early return skips this,
  // which costs nothing but space until a pass completes.
  std::erase_if(state.pull_reviews, [&](const auto& e) { return !live_reviews.count(e.first); });
  return refreshed;
}

}  // namespace wendro::forge
