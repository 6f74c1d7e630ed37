/*
 * Polls one GitHub account and turns the result into a snapshot, a next due time and notices.
 * `github_poll` first lines the state up with the credential, then gets a bearer, runs the
 * repository pass over the caches and rebuilds the snapshot lists from them. The outcome of the
 * pass picks the delay, and only a successful pass compares the pulls with the notify cursor. Each
 * path ends by publishing, with a flag telling whether the visible snapshot changed. The state is
 * changed without locking here, so the caller must hold the account's lock throughout.
 */
#include "daemon/forge/github/poll/poll.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/clock.hpp"
#include "util/log/log.hpp"
#include "daemon/forge/github/api/checks.hpp"
#include "daemon/forge/github/api/readers.hpp"
#include "daemon/forge/core/request_helpers.hpp"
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

}  // namespace

// Out of line: the state's members are built and cleaned up here only, not in every includer.
GithubPollState::GithubPollState(Uuid account_id) { snapshot.account_id = account_id; }

bool in_account_list(const std::vector<std::string>& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& e) { return text::iequals_ascii(e, name); });
}

std::string github_review_key(const GithubPull& p) { return fmt::format("{}#{}", p.repo, p.number); }
// The head commit is part of the key, so a push makes the cached checks miss and lets a failure on
// the new commit raise its own notice.
std::string github_checks_key(const GithubPull& p) { return fmt::format("{}#{}@{}", p.repo, p.number, p.head_sha); }

// Falls back to the plain message when the chain yields no text.
std::string error_text(const ForgeError& error) {
  auto chain = error.chain();
  std::string out;
  for (const auto& part : chain) {
    if (!out.empty()) out += ": ";
    out += part;
  }
  return out.empty() ? error.message() : out;
}

GithubAuth github_auth_view(const std::optional<GithubToken>& credential) {
  GithubAuth auth;
  if (!credential) return auth;
  auth.login = credential->login;
  auth.source = credential->source;
  if (credential->app) {
    const auto& a = *credential->app;
    auth.app = GithubAppStatus{a.app_id, a.slug, a.owner, a.owner_id, a.installation_id, a.repositories, a.verified_at};
    // An App counts as set up once its installation is known; a plain token only has to be more
    // than white space.
    auth.token_set = a.installation_id.has_value();
  } else {
    auth.token_set = !text::trim_space(credential->token).empty();
  }
  return auth;
}

// The notify cursor stays, as do the snapshot's `rate` and `last_error`. Losing the cursor here
// would turn the next successful poll into a silent baseline if no stored one could be loaded.
void reset_github_snapshot(GithubPollState& state) {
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
}

void sync_poll_credential(GithubPollState& state, const std::optional<GithubToken>& credential) {
  std::optional<std::string> key;
  if (credential) key = github_credential_key(*credential);
  // Both sides are optional, so adding a first credential and removing the last one count as
  // changes too.
  if (key != state.credential_key) {
    state.client.reset();
    reset_github_snapshot(state);
    // Must be read before the count is zeroed on the next line, or the later success couldn't tell
    // that polling had been backing off.
    if (state.token_failures > 0) state.resume_pending = true;
    state.token_failures = 0;
    state.next_poll_at = wendro::Clock::real().now_steady();
    state.credential_key = std::move(key);
  }
  // Copied on each poll, outside the branch above, so these fields follow the stored credential
  // even when its key is the same.
  state.login = credential ? credential->login : std::nullopt;
  state.uses_app = credential && credential->app.has_value();
  state.snapshot.auth = github_auth_view(credential);
}

// Tells a bad credential from a passing limit. A 403 whose message contains "rate limit" in any
// case, such as "API rate limit exceeded", is no rejection, and neither is an error that carries
// no GitHub status.
bool is_token_rejection(const ForgeError& error) {
  const auto* e = error.as<GithubStatusError>();
  if (!e) return false;
  if (e->status == 401) return true;
  return e->status == 403 && text::ascii_lower(e->message).find("rate limit") == std::string::npos;
}

std::chrono::seconds poll_backoff_secs(std::uint32_t failures) {
  // Doubles from 120 s: failures 1 to 4 give 120, 240, 480 and 960 s, and the fifth would be 1920
  // s but is held at 1800. Zero counts as one failure, and the shift stops at 16 so that a large
  // count can't overflow.
  const std::uint32_t k = std::min<std::uint32_t>(std::max<std::uint32_t>(failures, 1) - 1, 16);
  return std::chrono::seconds(std::min<std::uint64_t>(120ull << k, 1800));
}

// The configured interval is held between 15 and 3600 s. The rate-limit floor is applied last so
// that it beats the fast interval: with `fast` set and 150 requests remaining, 15 s becomes 300 s.
// An interval already longer than 300 s keeps its length.
std::chrono::seconds poll_delay(const GithubAccountConfig& account, const GithubSnapshot& snapshot) {
  std::uint64_t secs = account.poll_interval_secs >= 16 ? account.poll_interval_secs : 15;
  secs = std::min<std::uint64_t>(secs, 3600);
  if (snapshot.fast) secs = 15;
  if (snapshot.rate && snapshot.rate->remaining < 200) secs = std::max<std::uint64_t>(secs, 300);
  return std::chrono::seconds(secs);
}

// Looks for the user's own pulls with pending checks or runs the user started that are still
// active. Without a login nothing can be matched, so the account stays on its normal interval.
bool user_has_work_in_flight(const std::vector<GithubPull>& pulls, const std::vector<GithubWorkflowRun>& runs,
                             const std::optional<std::string>& login) {
  if (!login) return false;
  for (const auto& p : pulls)
    if (same_login(p.author, *login) && p.checks == GithubChecks::Pending) return true;
  for (const auto& r : runs)
    if (is_active_run_status(r.status) && r.actor && same_login(*r.actor, *login)) return true;
  return false;
}

bool github_snapshot_changed(const GithubSnapshot& before, const GithubSnapshot& after) {
  // Takes its snapshot by value, so blanking the fields leaves the caller's snapshots untouched. A
  // change of `last_error`, `auth` or `fast` still counts, since those stay in the compared JSON.
  auto visible = [](GithubSnapshot s) {
    s.account_id = Uuid();
    s.fetched_at.reset();
    s.rate.reset();
    return rec::to_json(s);
  };
  return visible(before) != visible(after);
}

std::string notification_key(const Uuid& account_id, std::string_view repo, std::uint64_t number) {
  return fmt::format("github:{}:{}:{}", account_id.to_string(), repo, number);
}

void push_github_pull_notice(bool baseline_only, std::vector<PullNotification>& notices, std::string kind,
                             const GithubPull& pull, std::string title) {
  if (baseline_only) return;
  notices.push_back(PullNotification{pull.repo, std::move(title), fmt::format("{} #{}: {}", pull.repo, pull.number, pull.title),
                                     std::move(kind), pull.number});
}

// Builds the new cursor from what holds now and gives a notice for what the previous cursor lacks.
// A condition that lapses leaves the cursor and is noticed again if it returns: approved, then not
// approved, then approved gives two notices. With `quiet` the cursor is filled just the same, but
// no notices or closed pulls come out.
PullChanges notify_pull_changes(const github::NotifyCursor& previous, const std::vector<GithubPull>& pulls,
                                std::string_view login, const std::set<std::string>& refreshed, bool quiet) {
  PullChanges out;
  auto notice = [&](const GithubPull& p, std::string kind, std::string title) {
    push_github_pull_notice(quiet, out.notices, std::move(kind), p, std::move(title));
  };
  for (const auto& p : pulls) {
    if (std::any_of(p.requested_reviewers.begin(), p.requested_reviewers.end(),
                    [&](const std::string& r) { return same_login(r, login); })) {
      const auto key = github_review_key(p);
      if (!previous.review_requested.count(key)) notice(p, "github_review_requested", "Review requested");
      out.cursor.review_requested.insert(key);
    }
    if (!same_login(p.author, login)) continue;
    // The title is remembered because a closed pull is no longer in the open list when its notice
    // is written.
    out.cursor.mine[p.repo][p.number] = p.title;
    if (p.checks == GithubChecks::Failure) {
      const auto key = github_checks_key(p);
      if (!previous.failed.count(key)) notice(p, "github_checks_failed", "Checks failed on your pull request");
      out.cursor.failed.insert(key);
    }
    if (p.review_decision == GithubReviewDecision::Approved) {
      const auto key = github_review_key(p);
      if (!previous.approved.count(key)) notice(p, "github_pull_update", "Your pull request was approved");
      out.cursor.approved.insert(key);
    }
  }
  // Looks for the user's pulls that were open before and are missing now.
  for (const auto& [repo, numbers] : previous.mine) {
    auto now_mine = out.cursor.mine.find(repo);
    for (const auto& [number, title] : numbers) {
      const bool still = now_mine != out.cursor.mine.end() && now_mine->second.count(number);
      if (still) continue;
      // Absence proves a close only where this pass read the repository's pulls. If GitHub refused
      // the repository, its pulls are missing for another reason, so they are carried into the new
      // cursor and judged by a later pass.
      if (refreshed.count(repo)) {
        if (!quiet) out.closed.push_back(ClosedPull{repo, title, number});
      } else {
        out.cursor.mine[repo][number] = title;
      }
    }
  }
  return out;
}

void github_poll(const GithubPollContext& context, const GithubAccountConfig& account, GithubPollState& state) {
  // Copied before the credential sync, which may empty the lists; a later copy would hide that
  // change from the comparison at the end.
  const GithubSnapshot before = state.snapshot;
  const auto credential = context.credential ? context.credential() : std::nullopt;
  sync_poll_credential(state, credential);
  if (!credential) {
    state.snapshot.last_error.reset();
    // With no credential there is nothing to ask GitHub, so the account is looked at again in a
    // minute; a `poll_soon` mark brings that forward.
    state.next_poll_at = wendro::Clock::real().now_steady() + 60s;
    context.publish(state, github_snapshot_changed(before, state.snapshot));
    return;
  }
  auto bearer = context.bearer(*credential);
  if (!bearer) {
    // The lists of the last poll stay in the snapshot beside the error. `token_failures` is
    // untouched, so the retry comes after a fixed minute without back-off.
    state.snapshot.last_error = error_text(bearer.error());
    state.next_poll_at = wendro::Clock::real().now_steady() + 60s;
    context.publish(state, true);
    return;
  }
  if (state.client)
    state.client->token = std::move(*bearer);
  else
    state.client = github_http_client(context.endpoints, std::move(*bearer));

  // The pass gets the client and the state as separate arguments, so the client is moved out for
  // its duration. It has to be put back before the result is looked at, because the closed-pull
  // lookups below use `state.client`.
  GithubClient client = std::move(*state.client);
  state.client.reset();
  auto refreshed = refresh_repository_snapshot(client, account, state);
  state.client = std::move(client);
  // Taken over after a failed pass too, since `poll_delay` needs the newest figure; when the
  // client has none, the older one stays.
  if (state.client->rate_limit) state.snapshot.rate = state.client->rate_limit;
  // Runs even when the pass failed, so what was read before the failure is shown. `fast` is worked
  // out from these new lists, and the delay below depends on `fast`, which fixes the order of the
  // three steps.
  github_snapshot_lists(account, state);
  state.snapshot.fast = user_has_work_in_flight(state.snapshot.pulls, state.snapshot.runs, state.login);

  const std::string account_id = account.id.to_string();
  if (!refreshed && is_token_rejection(refreshed.error())) {
    // Stops at the maximum, as wrapping to zero would end the back-off.
    if (state.token_failures < UINT32_MAX) ++state.token_failures;
    state.resume_pending = false;
    const auto delay = poll_backoff_secs(state.token_failures);
    const std::string text = error_text(refreshed.error());
    // Only the first rejection in a row is a warning; the repeats go to the debug log.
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
    // The wait GitHub asked for replaces the computed delay, even when it is shorter. The 15 s
    // minimum below then keeps an answer of 0 from causing an immediate retry.
    if (const auto* limited = refreshed.error().as<GithubRateLimited>())
      delay = std::chrono::seconds(limited->retry_after_secs);
    const std::string text = error_text(refreshed.error());
    service_log().warn("GitHub poll failed", {kv("account_id", account_id), kv("error", text)});
    state.snapshot.last_error = text;
    state.next_poll_at = wendro::Clock::real().now_steady() + std::max<std::chrono::seconds>(delay, 15s);
  } else {
    // `resume_pending` covers a token replaced during the back-off, whose failure count the
    // credential sync has already zeroed.
    if (state.token_failures > 0 || state.resume_pending)
      service_log().info("GitHub accepts the token again; polling resumed", {kv("account_id", account_id)});
    state.token_failures = 0;
    state.resume_pending = false;
    state.snapshot.last_error.reset();
    state.snapshot.fetched_at = Timestamp::now();
    state.next_poll_at = wendro::Clock::real().now_steady() + poll_delay(account, state.snapshot);
    // Notices are about the user's own pulls and review requests, so without a login there is
    // nobody to match.
    if (state.login) {
      if (!state.notify_cursor && context.load_cursor) state.notify_cursor = context.load_cursor();
      // With no cursor in memory or in storage this is the first look at the account: the present
      // state is recorded as a baseline, since otherwise each open request or failure would raise
      // a notice at once.
      const bool quiet = !state.notify_cursor.has_value();
      auto changes = notify_pull_changes(state.notify_cursor.value_or(github::NotifyCursor{}), state.snapshot.pulls,
                                         *state.login, *refreshed, quiet);
      for (const auto& closed : changes.closed) {
        // The open list doesn't say how a pull ended, so each closed one costs a request of its
        // own. If that fails, its notice is left out and the poll goes on.
        auto reply = github_get_json(*state.client, fmt::format("/repos/{}/pulls/{}", closed.repo, closed.number));
        if (!reply) {
          service_log().debug("could not tell how a pull request closed",
                              {kv("repo", closed.repo), kv("number", closed.number), kv("error", error_text(reply.error()))});
          continue;
        }
        // A missing or non-boolean `merged` is reported as closed.
        const json::Value* merged = reply->value.is_object() ? reply->value.find("merged") : nullptr;
        const bool was_merged = merged && merged->is_bool() && merged->as_bool();
        changes.notices.push_back(PullNotification{
            closed.repo, was_merged ? "Your pull request was merged" : "Your pull request was closed",
            fmt::format("{} #{}: {}", closed.repo, closed.number, closed.title), "github_pull_update", closed.number});
      }
      // Raised before the cursor is saved: a stop between the two repeats notices after a restart
      // instead of losing them.
      if (context.raise)
        for (const auto& n : changes.notices) context.raise(n);
      // False when there was no cursor yet, so a baseline is saved even if it is empty, and the
      // next start isn't quiet again. Otherwise an unchanged cursor costs no write.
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
