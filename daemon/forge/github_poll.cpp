/*
 * Polls GitHub for one account and turns what it reads into a snapshot and notices. A poll first
 * matches the kept state to the current credential, then refreshes the per-repository caches,
 * rebuilds the snapshot lists from them, sets the time of the next poll and publishes. Everything
 * lives in a GithubPollState that outlasts the poll, so a pass asks again only for what is due and
 * a failed pass still shows the cached data. After a successful pass the pulls are compared with a
 * cursor of what was already reported, which keeps a notice from repeating.
 */
#include "daemon/forge/github_poll.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/clock.hpp"
#include "util/log/log.hpp"
#include "daemon/forge/github_checks.hpp"
#include "daemon/forge/github_readers.hpp"
#include "daemon/forge/request_helpers.hpp"
#include "protocol/rec/rec.hpp"
#include "util/text/ascii.hpp"

namespace wendro::forge {

using Log = log::Log;
using log::kv;
namespace {

using namespace std::chrono_literals;

const Log& service_log() {
  static const Log log("wendro_daemon::github::service");
  return log;
}

// The reuse times are measured on the steady clock, so a change of the wall clock does not expire
// or prolong a cache. The two windows in seconds below are compared with GitHub's own timestamps
// and use wall time.
constexpr auto kListingReuse = 600s;
constexpr auto kQuietRepoReuse = 600s;
constexpr auto kActivityReuse = 600s;
constexpr auto kChecksReuse = 600s;
constexpr std::int64_t kActiveWindowSecs = 1209600;  // 14 days
// A pull request without checks is asked about on each pass while its last update is younger than
// this, since checks often appear a little after a push.
constexpr std::int64_t kRecentPullSecs = 900;
// With 100 repositories a page, a listing stops at 1000.
constexpr std::size_t kListingPages = 10;
constexpr std::size_t kIssueCap = 500;
constexpr std::size_t kRunCap = 200;

bool in_list(const std::vector<std::string>& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& e) { return text::iequals_ascii(e, name); });
}

// A time that was never set counts as old enough, so the first pass always fetches.
bool at_least(std::optional<PollClock::time_point> at, std::chrono::seconds age, PollClock::time_point now) {
  return !at || now - *at >= age;
}

std::string review_key(const GithubPull& p) { return fmt::format("{}#{}", p.repo, p.number); }
// The head commit is part of the key, so a new push starts with no cached checks and can report a
// failure of its own: acme/app#7@a1 and acme/app#7@b2 are two entries. The review key leaves the
// commit out and stays the same across pushes.
std::string checks_key(const GithubPull& p) { return fmt::format("{}#{}@{}", p.repo, p.number, p.head_sha); }

std::optional<std::uint16_t> status_of(const ForgeError& e) { return github_error_status(e); }

// Fails the pass: a rate limit, a 401, and (for pull checks and reviews) anything that is no
// refused status.
bool fails_pass(const ForgeError& e, bool non_status_fails) {
  // With the flag false, a 404 or an error without a status returns false and costs only the one
  // item, while a 401 still ends the pass, because the requests after it would carry the same
  // credential.
  if (is_github_rate_limited(e)) return true;
  auto status = status_of(e);
  if (!status) return non_status_fails;
  return *status == 401;
}

}  // namespace

// Joins the error chain as "outer: inner". An empty chain falls back to the plain message.
std::string error_text(const ForgeError& error) {
  auto chain = error.chain();
  std::string out;
  for (const auto& part : chain) {
    if (!out.empty()) out += ": ";
    out += part;
  }
  return out.empty() ? error.message() : out;
}

// Returns the names of the repositories whose open pulls were read in this pass. The caller needs
// that set to tell a closed pull request from one that was merely not looked at. An early return
// on failure leaves in the state what was already stored, so the next pass picks up from there.
ForgeResult<std::set<std::string>> refresh_repository_snapshot(GithubClient& client, const GithubAccountConfig& account,
                                                               GithubPollState& state) {
  const auto now = wendro::Clock::real().now_steady();
  // 1. Listing.
  if (at_least(state.repo_listing_at, kListingReuse, now)) {
    // Pages are gathered in a local list and stored only once the last one is read, so a failure
    // halfway keeps the former listing and its old time, and the next pass tries again.
    std::vector<GithubRepo> listing;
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
        // The installation endpoint wraps its list in an object, unlike the user endpoint, which
        // answers with a bare array. Without that member the page counts as empty and ends the
        // listing.
        const json::Value* list = got->value.is_object() ? got->value.find("repositories") : nullptr;
        if (list) repos = read_github_repos(*list);
      } else {
        repos = read_github_repos(got->value);
      }
      // Only a full page can have a successor: 250 repositories take three requests, and exactly
      // 200 also take three, the last one empty.
      const bool full = repos.size() == 100;
      listing.insert(listing.end(), std::make_move_iterator(repos.begin()), std::make_move_iterator(repos.end()));
      if (!full) break;
    }
    state.repo_listing = std::move(listing);
    state.repo_listing_at = wendro::Clock::real().now_steady();
  }
  // 2. Selection, and pruning of what no selected repository owns.
  std::vector<const GithubRepo*> selected;
  std::set<std::string> names;
  for (const auto& r : state.repo_listing)
    if (!in_list(account.hidden, r.full_name)) {
      // These pointers lead into repo_listing, so the listing must not change until the loop over
      // the selection is done.
      selected.push_back(&r);
      names.insert(r.full_name);
    }
  // Works only for maps keyed by repository name. The pull checks and reviews have longer keys and
  // are pruned at the end of the pass.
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
    const bool pinned = in_list(account.pinned, name);
    auto cached = state.repo_cache.find(name);
    // Active means pinned, known to have open pulls, or pushed to within 14 days. An inactive
    // repository is still read, but only when its cache entry is missing or 600 seconds old, and
    // its workflow runs and branch checks are not requested.
    const bool active = pinned || (cached != state.repo_cache.end() && !cached->second.pulls.empty()) ||
                        (repo->pushed_at && wall_now - repo->pushed_at->unix_ms() / 1000 < kActiveWindowSecs);
    bool runs_active = false;
    if (auto runs = state.repo_runs.find(name); runs != state.repo_runs.end())
      for (const auto& run : runs->second) runs_active |= is_active_run_status(run.status);
    auto activity_at = state.activity_refreshed_at.find(name);
    // Activity stands for issues and workflow runs. It is read on each pass for a pinned
    // repository or one with a run in progress, and otherwise once in 600 seconds.
    const bool activity_due = pinned || runs_active || activity_at == state.activity_refreshed_at.end() ||
                              wendro::Clock::real().now_steady() - activity_at->second >= kActivityReuse;
    // A repository skipped here keeps its cached pulls and stays out of the refreshed set, so
    // nothing is concluded about pulls that have closed meanwhile.
    if (!active && cached != state.repo_cache.end() && wendro::Clock::real().now_steady() - cached->second.fetched_at < kQuietRepoReuse)
      continue;

    auto pulls_reply = github_get_json(client, fmt::format("/repos/{}/pulls?state=open&per_page=100", name));
    if (!pulls_reply) {
      auto status = status_of(pulls_reply.error());
      // These statuses concern this one repository, such as no access or gone, so it is dropped
      // from the cache and the pass goes on. Other errors end the pass.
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
      // When activity is not due the old issues must be carried over, because the whole cache
      // entry is replaced just below.
      issues = cached->second.issues;
    }
    state.repo_cache[name] = RepoCacheEntry{std::move(pulls), std::move(issues), wendro::Clock::real().now_steady()};
    refreshed.insert(name);
    if (active && activity_due) {
      auto list = read_optional_list(client, fmt::format("/repos/{}/actions/runs?per_page=10", name));
      if (!list) return forge_fail(std::move(list.error()));
      // A successful read that holds no list means the runs could not be had for this repository,
      // so older ones are removed instead of shown as current.
      if (*list)
        state.repo_runs[name] = read_github_workflow_runs(**list, name);
      else
        state.repo_runs.erase(name);
    }
    // Stamped only after the issues and runs reads got through. Had one failed the pass, the old
    // time would remain and the activity would be due again.
    if (activity_due) state.activity_refreshed_at[name] = wendro::Clock::real().now_steady();
    auto branch = state.default_branch_checks.find(name);
    // A pending result is asked for again on each pass until it settles. A settled one is reused
    // for 600 seconds unless the repository is pinned.
    const bool checks_due = branch == state.default_branch_checks.end() || branch->second.state == GithubChecks::Pending ||
                            wendro::Clock::real().now_steady() - branch->second.at >= kChecksReuse || pinned;
    if (checks_due && active) {
      auto checks = read_commit_checks(client, name, repo->default_branch);
      if (checks) {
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
  for (const auto& [repo_name, entry] : state.repo_cache) {
    for (const auto& pull : entry.pulls) {
      const auto key = checks_key(pull);
      // Keys are marked live whether or not a request is due, since the pruning below removes each
      // entry that is not marked.
      live_checks.insert(key);
      auto cached = state.pull_checks.find(key);
      const std::int64_t since_update = Timestamp::now().unix_ms() / 1000 - pull.updated_at.unix_ms() / 1000;
      // Four reasons to ask: never read, still pending, no checks yet on a pull updated within 900
      // seconds, or a result 600 seconds old. A green pull read 5 minutes ago is left alone.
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
        // A refused status is stored as None with the present time, so an unreadable pull that was
        // not updated lately is not asked about again on the next pass.
        state.pull_checks[key] = ChecksEntry{checks_state, wendro::Clock::real().now_steady()};
      }
      const auto rkey = review_key(pull);
      live_reviews.insert(rkey);
      auto review = state.pull_reviews.find(rkey);
      // Reviews are reused by the pull's update time and not by age, so an untouched pull costs no
      // reviews request however often it is polled.
      if (review != state.pull_reviews.end() && review->second.updated_at == pull.updated_at) continue;
      std::optional<GithubReviewDecision> decision;
      auto reviews = github_get_json(client, fmt::format("/repos/{}/pulls/{}/reviews?per_page=100", pull.repo, pull.number));
      if (reviews)
        decision = review_decision_of(reviews->value);
      else if (fails_pass(reviews.error(), true))
        return forge_fail(std::move(reviews.error()));
      // A refused status lands here too, with no decision, and is not tried again until the pull's
      // update time moves.
      state.pull_reviews[rkey] = ReviewEntry{decision, pull.updated_at};
    }
  }
  // 5. Pruning.
  std::erase_if(state.pull_checks, [&](const auto& e) { return !live_checks.count(e.first); });
  std::erase_if(state.pull_reviews, [&](const auto& e) { return !live_reviews.count(e.first); });
  return refreshed;
}

// Joins the cached pulls with their checks and review decisions, which are kept apart because they
// expire by rules of their own. It works on copies, so the cache keeps the pulls as they were
// read.
std::vector<GithubPull> snapshot_pulls(const std::vector<GithubRepo>& repos, const GithubPollState& state) {
  std::vector<GithubPull> out;
  for (const auto& r : repos) {
    auto c = state.repo_cache.find(r.full_name);
    if (c == state.repo_cache.end()) continue;
    for (const auto& p : c->second.pulls) {
      GithubPull pull = p;
      if (auto k = state.pull_checks.find(checks_key(p)); k != state.pull_checks.end()) pull.checks = k->second.state;
      if (auto v = state.pull_reviews.find(review_key(p)); v != state.pull_reviews.end()) pull.review_decision = v->second.decision;
      out.push_back(std::move(pull));
    }
  }
  return out;
}

// Rebuilds the four lists from the caches without any request, which is why it can also run after
// a failed pass. The hidden list is applied again here, because such a pass may have ended before
// its own pruning.
void github_snapshot_lists(const GithubAccountConfig& account, GithubPollState& state) {
  auto& snap = state.snapshot;
  snap.repos.clear();
  snap.pulls.clear();
  snap.issues.clear();
  snap.runs.clear();
  for (const auto& r : state.repo_listing) {
    if (in_list(account.hidden, r.full_name)) continue;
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
  // Pinned repositories come first, then the latest push, then the name. One without a push time
  // gets the smallest value and so sorts last in its group.
  std::stable_sort(snap.repos.begin(), snap.repos.end(), [&](const GithubRepo& a, const GithubRepo& b) {
    const bool pa = in_list(account.pinned, a.full_name), pb = in_list(account.pinned, b.full_name);
    if (pa != pb) return pa;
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
  // Cut after sorting, so the least recently updated issues are the ones dropped. The runs below
  // follow the same order of steps.
  if (snap.issues.size() > kIssueCap) snap.issues.resize(kIssueCap);
  std::stable_sort(snap.runs.begin(), snap.runs.end(), [](const GithubWorkflowRun& a, const GithubWorkflowRun& b) {
    if (a.created_at.unix_ms() != b.created_at.unix_ms()) return a.created_at.unix_ms() > b.created_at.unix_ms();
    return a.id > b.id;
  });
  if (snap.runs.size() > kRunCap) snap.runs.resize(kRunCap);
}

GithubAuth github_auth_view(const std::optional<GithubToken>& credential) {
  GithubAuth auth;
  if (!credential) return auth;
  auth.login = credential->login;
  auth.source = credential->source;
  // For an app, a set token means that an installation is known, since the stored token text is
  // not consulted. Otherwise it means a token that is more than white space.
  if (credential->app) {
    const auto& a = *credential->app;
    auth.app = GithubAppStatus{a.app_id, a.slug, a.owner, a.owner_id, a.installation_id, a.repositories, a.verified_at};
    auth.token_set = a.installation_id.has_value();
  } else {
    auth.token_set = !text::trim_space(credential->token).empty();
  }
  return auth;
}

// Must run before the caches are used in a poll. When the credential key changes, what the old
// credential could see is thrown away, client included, so its repositories cannot show under the
// new one. With the same key only the login, the app flag and the auth view are brought up to
// date.
void sync_poll_credential(GithubPollState& state, const std::optional<GithubToken>& credential) {
  std::optional<std::string> key;
  if (credential) key = github_credential_key(*credential);
  if (key != state.credential_key) {
    state.client.reset();
    state.repo_listing.clear();
    state.repo_listing_at.reset();
    state.repo_cache.clear();
    state.repo_runs.clear();
    state.activity_refreshed_at.clear();
    state.default_branch_checks.clear();
    state.pull_checks.clear();
    state.pull_reviews.clear();
    state.snapshot.repos.clear();
    state.snapshot.pulls.clear();
    state.snapshot.issues.clear();
    state.snapshot.runs.clear();
    // The failure count is cleared for the new credential, so this flag remembers that polling had
    // been backing off and lets the next success log that it resumed.
    if (state.token_failures > 0) state.resume_pending = true;
    state.token_failures = 0;
    state.next_poll_at = wendro::Clock::real().now_steady();
    state.credential_key = std::move(key);
  }
  state.login = credential ? credential->login : std::nullopt;
  state.uses_app = credential && credential->app.has_value();
  state.snapshot.auth = github_auth_view(credential);
}

// GitHub also uses 403 for rate limits, so a 403 counts as a rejected token only when its message
// does not mention one. An error of another type is never a rejection.
bool is_token_rejection(const ForgeError& error) {
  const auto* e = error.as<GithubStatusError>();
  if (!e) return false;
  if (e->status == 401) return true;
  return e->status == 403 && text::ascii_lower(e->message).find("rate limit") == std::string::npos;
}

// Doubles from two minutes up to half an hour: 1 failure gives 120 seconds, 2 give 240, 4 give
// 960, and 5 would give 1920 but are held to 1800. Zero counts as one, and the shift stops at 16
// so that a long run of failures cannot overflow.
std::chrono::seconds poll_backoff_secs(std::uint32_t failures) {
  const std::uint32_t k = std::min<std::uint32_t>(std::max<std::uint32_t>(failures, 1) - 1, 16);
  return std::chrono::seconds(std::min<std::uint64_t>(120ull << k, 1800));
}

// The order of the steps decides. The account's interval is held between 15 and 3600 seconds, work
// in flight shortens it to 15, and a low rate budget comes last so that it wins: with 150 requests
// remaining a fast snapshot still waits 300 seconds.
std::chrono::seconds poll_delay(const GithubAccountConfig& account, const GithubSnapshot& snapshot) {
  std::uint64_t secs = account.poll_interval_secs >= 16 ? account.poll_interval_secs : 15;
  secs = std::min<std::uint64_t>(secs, 3600);
  if (snapshot.fast) secs = 15;
  if (snapshot.rate && snapshot.rate->remaining < 200) secs = std::max<std::uint64_t>(secs, 300);
  return std::chrono::seconds(secs);
}

bool user_has_work_in_flight(const std::vector<GithubPull>& pulls, const std::vector<GithubWorkflowRun>& runs,
                             const std::optional<std::string>& login) {
  if (!login) return false;
  for (const auto& p : pulls)
    if (same_login(p.author, *login) && p.checks == GithubChecks::Pending) return true;
  for (const auto& r : runs)
    if (is_active_run_status(r.status) && r.actor && same_login(*r.actor, *login)) return true;
  return false;
}

// Compares the two snapshots as JSON after blanking the account id, fetch time and rate budget in
// copies. Fetch time and budget move on nearly each poll, and would otherwise make an idle account
// look changed.
bool github_snapshot_changed(const GithubSnapshot& before, const GithubSnapshot& after) {
  auto visible = [](GithubSnapshot s) {
    s.account_id = Uuid();
    s.fetched_at.reset();
    s.rate.reset();
    return rec::to_json(s);
  };
  return visible(before) != visible(after);
}

// The kind of notice is not part of the key, so different notices about one pull request share it.
std::string notification_key(const Uuid& account_id, std::string_view repo, std::uint64_t number) {
  return fmt::format("github:{}:{}:{}", account_id.to_string(), repo, number);
}

// In a baseline pass the notice is dropped here, while the caller still records its key, so what
// already existed is not reported later as new.
void push_github_pull_notice(bool baseline_only, std::vector<PullNotification>& notices, std::string kind,
                             const GithubPull& pull, std::string title) {
  if (baseline_only) return;
  notices.push_back(PullNotification{pull.repo, std::move(title), fmt::format("{} #{}: {}", pull.repo, pull.number, pull.title),
                                     std::move(kind), pull.number});
}

// Builds the new cursor from nothing and reports what the previous one lacked. A condition that
// ends drops out of the cursor, so a review request that is withdrawn and made again is reported a
// second time.
PullChanges notify_pull_changes(const github::NotifyCursor& previous, const std::vector<GithubPull>& pulls,
                                std::string_view login, const std::set<std::string>& refreshed, bool quiet) {
  PullChanges out;
  auto notice = [&](const GithubPull& p, std::string kind, std::string title) {
    push_github_pull_notice(quiet, out.notices, std::move(kind), p, std::move(title));
  };
  for (const auto& p : pulls) {
    if (std::any_of(p.requested_reviewers.begin(), p.requested_reviewers.end(),
                    [&](const std::string& r) { return same_login(r, login); })) {
      const auto key = review_key(p);
      if (!previous.review_requested.count(key)) notice(p, "github_review_requested", "Review requested");
      out.cursor.review_requested.insert(key);
    }
    if (!same_login(p.author, login)) continue;
    out.cursor.mine[p.repo][p.number] = p.title;
    if (p.checks == GithubChecks::Failure) {
      const auto key = checks_key(p);
      if (!previous.failed.count(key)) notice(p, "github_checks_failed", "Checks failed on your pull request");
      out.cursor.failed.insert(key);
    }
    if (p.review_decision == GithubReviewDecision::Approved) {
      const auto key = review_key(p);
      if (!previous.approved.count(key)) notice(p, "github_pull_update", "Your pull request was approved");
      out.cursor.approved.insert(key);
    }
  }
  for (const auto& [repo, numbers] : previous.mine) {
    auto now_mine = out.cursor.mine.find(repo);
    for (const auto& [number, title] : numbers) {
      const bool still = now_mine != out.cursor.mine.end() && now_mine->second.count(number);
      if (still) continue;
      // A pull of the user's that is no longer listed counts as closed only if its repository was
      // read in this pass. Otherwise it is carried over, and a later pass that does read the
      // repository decides.
      if (refreshed.count(repo)) {
        if (!quiet) out.closed.push_back(ClosedPull{repo, title, number});
      } else {
        out.cursor.mine[repo][number] = title;
      }
    }
  }
  return out;
}

// One full poll. Each way out sets the next poll time and publishes the state, so the schedule
// goes on after a failure as well.
void github_poll(const GithubPollContext& context, const GithubAccountConfig& account, GithubPollState& state) {
  // Copied before the credential is matched, because that step may already clear lists and change
  // the auth view, and those changes have to count when the poll publishes.
  const GithubSnapshot before = state.snapshot;
  const auto credential = context.credential ? context.credential() : std::nullopt;
  sync_poll_credential(state, credential);
  if (!credential) {
    state.snapshot.last_error.reset();
    state.next_poll_at = wendro::Clock::real().now_steady() + 60s;
    context.publish(state, github_snapshot_changed(before, state.snapshot));
    return;
  }
  auto bearer = context.bearer(*credential);
  if (!bearer) {
    state.snapshot.last_error = error_text(bearer.error());
    state.next_poll_at = wendro::Clock::real().now_steady() + 60s;
    context.publish(state, true);
    return;
  }
  // An existing client only gets the new bearer, so what else it holds carries over between polls.
  if (state.client)
    state.client->token = std::move(*bearer);
  else
    state.client = github_http_client(context.endpoints, std::move(*bearer));

  // The pass works on a local client and state.client is empty meanwhile. It must be put back
  // before the lines below read its rate limit and use it for the closed pulls.
  GithubClient client = std::move(*state.client);
  state.client.reset();
  auto refreshed = refresh_repository_snapshot(client, account, state);
  state.client = std::move(client);
  if (state.client->rate_limit) state.snapshot.rate = state.client->rate_limit;
  github_snapshot_lists(account, state);
  // Needs the rebuilt lists, and must come before poll_delay, which reads the flag.
  state.snapshot.fast = user_has_work_in_flight(state.snapshot.pulls, state.snapshot.runs, state.login);

  const std::string account_id = account.id.to_string();
  if (!refreshed && is_token_rejection(refreshed.error())) {
    if (state.token_failures < UINT32_MAX) ++state.token_failures;
    state.resume_pending = false;
    const auto delay = poll_backoff_secs(state.token_failures);
    const std::string text = error_text(refreshed.error());
    // Only the first rejection in a row is a warning. The repeats go to the debug log, so a token
    // left unfixed does not fill it.
    if (state.token_failures == 1)
      service_log().warn("GitHub rejected the token; polling backs off until it is updated",
                         {kv("account_id", account_id), kv("error", text), kv("retry_secs", delay.count())});
    else
      service_log().debug("GitHub still rejects the token", {kv("account_id", account_id), kv("error", text),
                                                              kv("failures", state.token_failures),
                                                              kv("retry_secs", delay.count())});
    state.snapshot.last_error =
        "GitHub rejected the token (" + text + "). Update it in the account settings; polling backs off until then.";
    state.next_poll_at = wendro::Clock::real().now_steady() + delay;
  } else if (!refreshed) {
    std::chrono::seconds delay = poll_delay(account, state.snapshot);
    // A rate limit names its own wait, which replaces the usual delay. The floor of 15 seconds
    // below still applies, so a wait of 0 does not poll at once.
    if (const auto* limited = refreshed.error().as<GithubRateLimited>())
      delay = std::chrono::seconds(limited->retry_after_secs);
    const std::string text = error_text(refreshed.error());
    service_log().warn("GitHub poll failed", {kv("account_id", account_id), kv("error", text)});
    state.snapshot.last_error = text;
    state.next_poll_at = wendro::Clock::real().now_steady() + std::max<std::chrono::seconds>(delay, 15s);
  } else {
    if (state.token_failures > 0 || state.resume_pending)
      service_log().info("GitHub accepts the token again; polling resumed", {kv("account_id", account_id)});
    state.token_failures = 0;
    state.resume_pending = false;
    state.snapshot.last_error.reset();
    state.snapshot.fetched_at = Timestamp::now();
    state.next_poll_at = wendro::Clock::real().now_steady() + poll_delay(account, state.snapshot);
    if (state.login) {
      if (!state.notify_cursor && context.load_cursor) state.notify_cursor = context.load_cursor();
      // With no cursor in memory or in storage this is the first look at the account. It only
      // records the present state, so existing reviews and failures do not arrive as a flood of
      // notices.
      const bool quiet = !state.notify_cursor.has_value();
      auto changes = notify_pull_changes(state.notify_cursor.value_or(github::NotifyCursor{}), state.snapshot.pulls,
                                         *state.login, *refreshed, quiet);
      for (const auto& closed : changes.closed) {
        // A closed pull is gone from the open list, so it takes a request of its own to tell a
        // merge from a plain close.
        auto reply = github_get_json(*state.client, fmt::format("/repos/{}/pulls/{}", closed.repo, closed.number));
        if (!reply) {
          service_log().debug("could not tell how a pull request closed",
                              {kv("repo", closed.repo), kv("number", closed.number), kv("error", error_text(reply.error()))});
          continue;
        }
        const json::Value* merged = reply->value.is_object() ? reply->value.find("merged") : nullptr;
        const bool was_merged = merged && merged->is_bool() && merged->as_bool();
        changes.notices.push_back(PullNotification{
            closed.repo, was_merged ? "Your pull request was merged" : "Your pull request was closed",
            fmt::format("{} #{}: {}", closed.repo, closed.number, closed.title), "github_pull_update", closed.number});
      }
      // Notices go out before the cursor is saved. Should the daemon stop in between, they are
      // raised again after a restart and not lost.
      if (context.raise)
        for (const auto& n : changes.notices) context.raise(n);
      // Without an earlier cursor this is false, so the first baseline is saved even when it is
      // empty and the next start is no longer quiet.
      const bool same = state.notify_cursor && state.notify_cursor->review_requested == changes.cursor.review_requested &&
                        state.notify_cursor->failed == changes.cursor.failed &&
                        state.notify_cursor->approved == changes.cursor.approved &&
                        state.notify_cursor->mine == changes.cursor.mine;
      if (!same && context.save_cursor) context.save_cursor(changes.cursor);
      state.notify_cursor = std::move(changes.cursor);
    }
  }
  context.publish(state, github_snapshot_changed(before, state.snapshot));
}

}  // namespace wendro::forge
