#pragma once
// One poll of one GitHub account: its client for the current credential, the repository pass
// (listing, pulls, issues, runs, checks and reviews, each read again only when due), the
// snapshot built from what the pass left, the next due time (interval, fast interval, the
// rate-limit floor, the back-off while GitHub rejects the token) and the notifications of the
// account's user, remembered across restarts by the cursor file.
//
// Every call blocks on the network: callers run it on the blocking pool, holding the
// account's poll state for the whole poll.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/forge/github/api/client.hpp"
#include "protocol/github/credential.hpp"
#include "protocol/github/snapshot.hpp"
#include "protocol/github/notify_cursor.hpp"
#include "util/clock.hpp"

namespace wendro::forge {

using PollClock = std::chrono::steady_clock;

struct RepoCacheEntry {
  std::vector<GithubPull> pulls;
  std::vector<GithubIssue> issues;
  PollClock::time_point fetched_at;
};

struct ChecksEntry {
  GithubChecks state = GithubChecks::None;
  PollClock::time_point at;
};

struct ReviewEntry {
  std::optional<GithubReviewDecision> decision;
  Timestamp updated_at;
};

struct GithubPollState {
  explicit GithubPollState(Uuid account_id);
  GithubSnapshot snapshot;
  std::optional<GithubClient> client;
  PollClock::time_point next_poll_at = wendro::Clock::real().now_steady();
  std::uint32_t token_failures = 0;
  // The credential replaced was being rejected: the next success says polling resumed.
  bool resume_pending = false;
  std::optional<std::string> credential_key;  // of the credential the caches were read with
  std::optional<std::string> login;
  bool uses_app = false;
  std::optional<github::NotifyCursor> notify_cursor;
  std::optional<PollClock::time_point> last_broadcast_at;
  // The repository cache.
  std::vector<GithubRepo> repo_listing;
  std::optional<PollClock::time_point> repo_listing_at;
  std::map<std::string, RepoCacheEntry> repo_cache;
  std::map<std::string, std::vector<GithubWorkflowRun>> repo_runs;
  std::map<std::string, PollClock::time_point> activity_refreshed_at;
  std::map<std::string, ChecksEntry> default_branch_checks;
  std::map<std::string, ChecksEntry> pull_checks;   // by "repo#number@sha"
  std::map<std::string, ReviewEntry> pull_reviews;  // by "repo#number"
};

// One pull request notice to raise for the account's user.
struct PullNotification {
  std::string repo;
  std::string title;
  std::string body;
  std::string kind;
  std::uint64_t number = 0;
};

struct ClosedPull {
  std::string repo;
  std::string title;
  std::uint64_t number = 0;
};

struct PullChanges {
  std::vector<PullNotification> notices;
  github::NotifyCursor cursor;
  std::vector<ClosedPull> closed;
};

// Appends the notice of `kind` for the pull request ("{repo} #{number}: {title}" as its body),
// unless only a baseline is being recorded.
void push_github_pull_notice(bool baseline_only, std::vector<PullNotification>& notices, std::string kind,
                             const GithubPull& pull, std::string title);

PullChanges notify_pull_changes(const github::NotifyCursor& previous, const std::vector<GithubPull>& pulls,
                                std::string_view login, const std::set<std::string>& refreshed, bool quiet);
std::string notification_key(const Uuid& account_id, std::string_view repo, std::uint64_t number);

// What a poll reaches beyond the account's own state.
struct GithubPollContext {
  ForgeEndpoints endpoints;
  // The stored credential of the account, or none.
  std::function<std::optional<GithubToken>()> credential;
  // The bearer token of the credential (the token, or the App's installation token).
  std::function<ForgeResult<std::string>(const GithubToken&)> bearer;
  std::function<std::optional<github::NotifyCursor>()> load_cursor;
  std::function<void(const github::NotifyCursor&)> save_cursor;
  std::function<void(const PullNotification&)> raise;  // may be empty: nothing is raised
  // Publishes the snapshot (stores it, and broadcasts when `changed` or due).
  std::function<void(GithubPollState&, bool changed)> publish;
};

// Runs the repository pass; the repositories whose pulls it read, or the first failure.
ForgeResult<std::set<std::string>> refresh_repository_snapshot(GithubClient& client, const GithubAccountConfig& account,
                                                               GithubPollState& state);
// The cached pulls of the repositories in their order, with the cached checks state and review
// decision.
std::vector<GithubPull> snapshot_pulls(const std::vector<GithubRepo>& repos, const GithubPollState& state);
// The snapshot lists from the caches: repositories pinned first, then most recently pushed,
// then by name; pulls and issues most recently updated first (issues at most 500); runs most
// recently created first (at most 200). Hidden repositories appear nowhere.
void github_snapshot_lists(const GithubAccountConfig& account, GithubPollState& state);

void github_poll(const GithubPollContext& context, const GithubAccountConfig& account, GithubPollState& state);

// Brings the state in line with the stored credential: a changed credential drops the client
// and every cache and makes the account due at once.
// Empties every cached list and map of the last poll (their storage kept) and the repository
// listing's time, so that the next poll starts from nothing: credentials changed.
void reset_github_snapshot(GithubPollState& state);
void sync_poll_credential(GithubPollState& state, const std::optional<GithubToken>& credential);

GithubAuth github_auth_view(const std::optional<GithubToken>& credential);
bool is_token_rejection(const ForgeError& error);
std::chrono::seconds poll_backoff_secs(std::uint32_t failures);
std::chrono::seconds poll_delay(const GithubAccountConfig& account, const GithubSnapshot& snapshot);
bool user_has_work_in_flight(const std::vector<GithubPull>& pulls, const std::vector<GithubWorkflowRun>& runs,
                             const std::optional<std::string>& login);
// Whether the parts clients see changed (not `account_id`, `fetched_at` or `rate`).
bool github_snapshot_changed(const GithubSnapshot& before, const GithubSnapshot& after);
// The error's whole context chain, joined by ": ".
std::string error_text(const ForgeError& error);

// The keys of a pull request in the reviews and checks caches and the notify cursor
// ("repo#number", "repo#number@head_sha").
std::string github_review_key(const GithubPull& pull);
std::string github_checks_key(const GithubPull& pull);
// Whether `name` is in an account's `pinned` or `hidden` list (ASCII case ignored).
bool in_account_list(const std::vector<std::string>& list, std::string_view name);

}  // namespace wendro::forge
