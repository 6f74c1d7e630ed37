// The GitHub poll's rules, case by case: the back-off, the poll spacing, what counts as a
// rejected token, the checks state and review decision of GitHub's answers, the account
// checks, the notifier, and the repository pass against the stand-in (paging, hidden
// repositories, skipped and failing reads).

#include <gtest/gtest.h>

#include "daemon/forge/github/account_rules.hpp"
#include "daemon/forge/github/poll/poll.hpp"
#include "daemon/forge/github/api/readers.hpp"
#include "tests/fixtures/forge_fakes/fake_forge.hpp"
#include "util/json/parser.hpp"

namespace wendro::forge {
namespace {

using namespace std::chrono_literals;
using forge_fakes::FakeForge;
using forge_fakes::Reply;

// Checks the rules that pace and interpret the GitHub poll, mostly as tables of input and expected
// result, so a changed rule shows up as one failing row. The notifier tests feed the cursor
// returned by one call into the next, since that cursor is the only memory between polls.
// PassFixture runs whole repository passes against the fake forge, where the poll state plays the
// same part: a second pass on the same state skips work that a fresh state would do. parse
// dereferences its result unchecked, so the literals have to be valid JSON.
json::Value parse(std::string_view text) { return *json::parse(text); }

TEST(GithubPollRules, BackoffDoublesFrom120ToAtMost1800) {
  // The wait is 120 doubled for each failure after the first: 2 gives 240 and 4 gives 960. The
  // fifth would give 1920 and is capped at 1800. The row for 40 makes sure that a long run of
  // failures does not overflow the doubling.
  const std::pair<std::uint32_t, long> rows[] = {{0, 120}, {1, 120}, {2, 240}, {3, 480}, {4, 960}, {5, 1800}, {40, 1800}};
  for (auto [n, secs] : rows) EXPECT_EQ(poll_backoff_secs(n).count(), secs) << n;
}

TEST(GithubPollRules, PollDelay) {
  struct Row {
    std::uint32_t interval;
    bool fast;
    std::optional<std::uint64_t> remaining;
    long secs;
  };
  // The interval is held between 15 and 3600 seconds, so 10 becomes 15 and 7200 becomes 3600, and
  // fast polling uses 15. With 150 requests left the delay is at least 300, which overrides fast;
  // it only raises the delay, so an interval of 600 stays 600.
  const Row rows[] = {{0, false, {}, 15},  {10, false, {}, 15},   {16, false, {}, 16},  {60, false, {}, 60},
                      {7200, false, {}, 3600}, {60, true, {}, 15}, {60, true, 150, 300}, {600, false, 150, 600}};
  for (const auto& r : rows) {
    GithubAccountConfig a;
    a.poll_interval_secs = r.interval;
    GithubSnapshot s;
    s.fast = r.fast;
    // The rate is set only when the row has one. Without it nothing is known about the remaining
    // requests, and the delay is not stretched.
    if (r.remaining) s.rate = GithubRateLimit{5000, *r.remaining, {}};
    EXPECT_EQ(poll_delay(a, s).count(), r.secs) << r.interval << " " << r.fast;
  }
}

TEST(GithubPollRules, ARejectedTokenIs401Or403WithoutARateLimit) {
  EXPECT_TRUE(is_token_rejection(ForgeError(GithubStatusError{"request", 401, "Bad credentials"})));
  EXPECT_TRUE(is_token_rejection(ForgeError(GithubStatusError{"request", 403, "Resource not accessible"})));
  // A 403 can also mean that the rate limit was reached, and only the message tells. The capitals
  // show that the text is matched without regard to case; taking this for a rejection would blame
  // a token that still works.
  EXPECT_FALSE(is_token_rejection(ForgeError(GithubStatusError{"request", 403, "API Rate Limit exceeded"})));
  EXPECT_FALSE(is_token_rejection(ForgeError(GithubStatusError{"request", 404, "Not Found"})));
  EXPECT_FALSE(is_token_rejection(ForgeError(GithubRateLimited{30})));
  // Adding context must not hide the status underneath, because callers see errors after they have
  // been wrapped.
  EXPECT_TRUE(is_token_rejection(ForgeError(GithubStatusError{"request", 401, "x"}).context("listing")));
}

TEST(GithubAccountRules, ASyncedAccountOutsideTheBoundsIsDropped) {
  GithubAccountConfig ok;
  ok.name = "work";
  EXPECT_TRUE(keep_valid_synced_account(ok));
  auto fast = ok;
  // 5 lies below the minimum of 15. The account is dropped as a whole; its interval is not raised
  // to fit.
  fast.poll_interval_secs = 5;
  EXPECT_FALSE(keep_valid_synced_account(fast));
  auto unnamed = ok;
  unnamed.name = "";
  EXPECT_FALSE(keep_valid_synced_account(unnamed));
}

TEST(GithubReaders, ChecksState) {
  // A failure outweighs a check that is still running, and a cancelled run counts as pending, not
  // as failed. Runs are grouped by name and the highest id counts, wherever it stands in the list,
  // which is what the last two rows show by swapping the ids.
  const std::pair<const char*, GithubChecks> rows[] = {
      {R"({})", GithubChecks::None},
      {R"({"check_runs":[]})", GithubChecks::None},
      {R"({"check_runs":[{"name":"a","status":"completed","conclusion":"success"}]})", GithubChecks::Success},
      {R"({"check_runs":[{"name":"a","status":"in_progress"}]})", GithubChecks::Pending},
      {R"({"check_runs":[{"name":"a","status":"completed","conclusion":"cancelled"}]})", GithubChecks::Pending},
      {R"({"check_runs":[{"name":"a","status":"completed","conclusion":"timed_out"},{"name":"b","status":"queued"}]})",
       GithubChecks::Failure},
      // The later run of a check replaces the earlier one; an older id does not.
      {R"({"check_runs":[{"id":1,"name":"a","status":"completed","conclusion":"failure"},{"id":2,"name":"a","status":"completed","conclusion":"success"}]})",
       GithubChecks::Success},
      {R"({"check_runs":[{"id":2,"name":"a","status":"completed","conclusion":"failure"},{"id":1,"name":"a","status":"completed","conclusion":"success"}]})",
       GithubChecks::Failure},
  };
  for (auto [text, state] : rows) EXPECT_EQ(summarize_checks(parse(text)), state) << text;
}

TEST(GithubReaders, ReviewDecision) {
  using D = std::optional<GithubReviewDecision>;
  // The latest deciding review of each user counts, with logins compared without case: "a" asks
  // for changes, "A" approves, and the result is approved. One user's request for changes
  // outweighs another's approval. A dismissal takes the user's earlier review away, and a comment
  // decides nothing.
  const std::pair<const char*, D> rows[] = {
      {"[]", std::nullopt},
      {R"([{"user":{"login":"a"},"state":"APPROVED"}])", GithubReviewDecision::Approved},
      {R"([{"user":{"login":"a"},"state":"APPROVED"},{"user":{"login":"B"},"state":"CHANGES_REQUESTED"}])",
       GithubReviewDecision::ChangesRequested},
      {R"([{"user":{"login":"a"},"state":"CHANGES_REQUESTED"},{"user":{"login":"A"},"state":"APPROVED"}])",
       GithubReviewDecision::Approved},
      {R"([{"user":{"login":"a"},"state":"APPROVED"},{"user":{"login":"a"},"state":"DISMISSED"}])", std::nullopt},
      {R"([{"user":{"login":"a"},"state":"COMMENTED"}])", std::nullopt},
  };
  for (auto [text, decision] : rows) EXPECT_EQ(review_decision_of(parse(text)), decision) << text;
}

TEST(GithubReaders, IssuesLeaveOutPullRequests) {
  auto issues = read_github_issues(parse(R"([{"number":1,"created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z"},
    {"number":2,"pull_request":{},"created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z"},
    {"number":"x"}])"),
                                   "o/r");
  // The second entry is dropped because the pull_request key is present, even with an empty
  // object, and the third because its number is text.
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].number, 1u);
}

TEST(GithubAccountRules, RefusalsInOrder) {
  GithubAccountConfig ok;
  ok.name = "work";
  ok.poll_interval_secs = 60;
  EXPECT_TRUE(validate_github_account(ok));
  struct Row {
    std::function<void(GithubAccountConfig&)> change;
    std::string text;
  };
  // Each row changes one thing in an account that is otherwise valid. The limits are tested one
  // step outside: 101 characters, 14 and 3601 seconds. A name of blanks counts as empty.
  const Row rows[] = {
      {[](auto& a) { a.name = "   "; }, "account name must be 1-100 characters"},
      {[](auto& a) { a.name = std::string(101, 'x'); }, "account name must be 1-100 characters"},
      {[](auto& a) { a.poll_interval_secs = 14; }, "poll interval must be 15-3600 seconds"},
      {[](auto& a) { a.poll_interval_secs = 3601; }, "poll interval must be 15-3600 seconds"},
      {[](auto& a) { a.pinned = {"no-slash"}; }, "'no-slash' is not an owner/name repository"},
      {[](auto& a) { a.hidden = {"a/../b"}; }, "'a/../b' is not an owner/name repository"},
      {[](auto& a) { a.purpose = ForgeAccountPurpose::Factory; }, "a factory account needs the GitHub organization or user it works in"},
      {[](auto& a) {
         // The purpose is set as well because, as the row before shows, it is the purpose that
         // makes the organisation matter.
         a.purpose = ForgeAccountPurpose::Both;
         a.org = "-acme";
       },
       "'-acme' is not a GitHub organization or user name"},
      {[](auto& a) { a.company_run_as = "root"; },
       "'root' is not a factory user: the company runs as wendro-factory or wendro-factory-<name>"},
  };
  for (const auto& r : rows) {
    GithubAccountConfig a = ok;
    r.change(a);
    auto result = validate_github_account(a);
    // Stops the test here when the account is accepted, since the next line reads the error.
    ASSERT_FALSE(result) << r.text;
    EXPECT_EQ(result.error().message(), r.text);
  }
}

// Title and head commit follow from the number, so two pulls with the same number look unchanged
// to the notifier until a test edits one.
GithubPull pull(std::string repo, std::uint64_t number, std::string author, GithubChecks checks = GithubChecks::None) {
  GithubPull p;
  p.repo = std::move(repo);
  p.number = number;
  p.author = std::move(author);
  p.title = "title " + std::to_string(number);
  p.head_sha = "sha" + std::to_string(number);
  p.checks = checks;
  return p;
}

TEST(GithubNotifier, RaisedOnceWhileTheConditionHolds) {
  auto requested = pull("o/a", 12, "bob");
  requested.requested_reviewers = {"octo"};
  const std::set<std::string> refreshed{"o/a"};
  // The login is "Octo" and the reviewer "octo", so the match must ignore case. An empty cursor
  // stands for the first poll.
  auto first = notify_pull_changes({}, {requested}, "Octo", refreshed, false);
  ASSERT_EQ(first.notices.size(), 1u);
  EXPECT_EQ(first.notices[0].kind, "github_review_requested");
  EXPECT_EQ(first.notices[0].body, "o/a #12: title 12");
  // The cursor remembers the request, so the same condition raises no second notice.
  EXPECT_TRUE(notify_pull_changes(first.cursor, {requested}, "octo", refreshed, false).notices.empty());
  // Once the pull is missing from a refreshed repository the cursor forgets it, and when it comes
  // back the notice is raised again.
  auto gone = notify_pull_changes(first.cursor, {}, "octo", refreshed, false);
  EXPECT_EQ(notify_pull_changes(gone.cursor, {requested}, "octo", refreshed, false).notices.size(), 1u);
}

TEST(GithubNotifier, FailedChecksPerHeadCommitAndClosedPullsOfRefreshedRepositoriesOnly) {
  const std::set<std::string> refreshed{"o/a"};
  auto failing = pull("o/a", 12, "octo", GithubChecks::Failure);
  auto first = notify_pull_changes({}, {failing}, "octo", refreshed, false);
  ASSERT_EQ(first.notices.size(), 1u);
  EXPECT_EQ(first.notices[0].title, "Checks failed on your pull request");
  auto moved = failing;
  // A failure is remembered together with the head commit, so new commits that fail again are
  // worth a new notice.
  moved.head_sha = "other";
  EXPECT_EQ(notify_pull_changes(first.cursor, {moved}, "octo", refreshed, false).notices.size(), 1u);
  auto closed = notify_pull_changes(first.cursor, {}, "octo", refreshed, false);
  ASSERT_EQ(closed.closed.size(), 1u);
  // The closed pull is no longer in the list passed in, so its title can only come from the
  // cursor.
  EXPECT_EQ(closed.closed[0].title, "title 12");
  // o/a was not refreshed this time, so a missing pull says nothing about its state. It is not
  // reported as closed and stays in the cursor for the next poll.
  auto kept = notify_pull_changes(first.cursor, {}, "octo", {}, false);
  EXPECT_TRUE(kept.closed.empty());
  EXPECT_EQ(kept.cursor.mine.at("o/a").count(12), 1u);
  // With the last argument true nothing is announced, but the failure is still recorded, so a
  // later poll does not raise it as new.
  auto quiet = notify_pull_changes({}, {failing}, "octo", refreshed, true);
  EXPECT_TRUE(quiet.notices.empty());
  EXPECT_EQ(quiet.cursor.failed.size(), 1u);
}

// Names run from o/r<from> upwards, so pages with different starts do not overlap and the totals
// can be added up.
std::string repo_page(std::size_t from, std::size_t count) {
  std::string body = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) body += ",";
    body += R"({"full_name":"o/r)" + std::to_string(from + i) + R"(","default_branch":"main"})";
  }
  return body + "]";
}

struct PassFixture : ::testing::Test {
  FakeForge fake;
  GithubClient client;
  GithubAccountConfig account;
  GithubPollState state{Uuid::v4()};
  std::mutex mutex;
  std::map<std::string, Reply> overrides;  // by path, asked first
  // Sets the reply for one path, or with nullopt removes it so that the default answer applies
  // again. It takes the lock because the forge's handler reads the same map.
  void answer(const std::string& path, std::optional<Reply> reply) {
    std::lock_guard hold(mutex);
    if (reply)
      overrides[path] = *reply;
    else
      overrides.erase(path);
  }
  void SetUp() override {
    ForgeEndpoints e;
    e.github_api = fake.base();
    client = github_http_client(e, "tok");
    fake.handle([this](const forge_fakes::Received& r) -> std::optional<Reply> {
      std::lock_guard hold(mutex);
      if (auto o = overrides.find(r.path); o != overrides.end()) return o->second;
      // By default each repository has no pulls and no issues, so a test sets up only what it is
      // about. Other paths, such as the listing, fall through to the registered routes.
      if (r.path.ends_with("/pulls") || r.path.ends_with("/issues")) return Reply::json("[]");
      return std::nullopt;
    });
  }
  std::size_t listing_pages() const {
    std::size_t n = 0;
    for (const auto& r : fake.received()) n += r.path == "/user/repos";
    return n;
  }
};

TEST_F(PassFixture, TheListingReadsPagesWhileTheyAreFullAndAtMostTen) {
  // The routes match on the whole query, so a change in the page size, the sort or the
  // affiliations leaves the listing without an answer.
  const std::string q = "per_page=100&sort=pushed&affiliation=owner,collaborator,organization_member&page=";
  fake.route("GET", "/user/repos", Reply::json(repo_page(0, 100)), q + "1");
  fake.route("GET", "/user/repos", Reply::json(repo_page(100, 100)), q + "2");
  fake.route("GET", "/user/repos", Reply::json(repo_page(200, 50)), q + "3");
  auto refreshed = refresh_repository_snapshot(client, account, state);
  ASSERT_TRUE(refreshed) << refreshed.error().to_string();
  // The third page has 50 entries, fewer than the 100 asked for, so it is taken as the last and no
  // fourth is requested: 100 + 100 + 50 = 250.
  EXPECT_EQ(listing_pages(), 3u);
  EXPECT_EQ(state.repo_listing.size(), 250u);
  EXPECT_EQ(refreshed->size(), 250u);  // none cached yet: each is read once

  // A second pass within ten minutes lists nothing and skips the quiet repositories.
  const std::size_t requests = fake.received().size();
  auto again = refresh_repository_snapshot(client, account, state);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  // Comparing the total covers every path, so neither the listing nor a single repository was read
  // again.
  EXPECT_EQ(fake.received().size(), requests);
}

TEST_F(PassFixture, HiddenRepositoriesAreNotReadAndTheirCacheIsPruned) {
  fake.route("GET", "/user/repos", Reply::json(repo_page(0, 2)));
  // Written in capitals while the listing says o/r1, so the hidden list has to match without case.
  account.hidden = {"O/R1"};
  auto refreshed = refresh_repository_snapshot(client, account, state);
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(*refreshed, std::set<std::string>{"o/r0"});
  EXPECT_EQ(fake.count("GET", "/repos/o/r1/pulls"), 0u);
  // The listing still knows both repositories; building the lists for the snapshot has to leave
  // the hidden one out as well.
  github_snapshot_lists(account, state);
  ASSERT_EQ(state.snapshot.repos.size(), 1u);
}

TEST_F(PassFixture, AnUnreadablePullListIsSkippedButA401FailsThePass) {
  fake.route("GET", "/user/repos", Reply::json(repo_page(0, 2)));
  answer("/repos/o/r0/pulls", Reply::json(R"({"message":"Not Found"})", 404));
  auto refreshed = refresh_repository_snapshot(client, account, state);
  ASSERT_TRUE(refreshed);
  // A repository that could not be read is missing from the refreshed set. That matters for the
  // notifier, which treats a missing pull as closed only in repositories of that set.
  EXPECT_EQ(*refreshed, std::set<std::string>{"o/r1"});

  // A new state is needed because the first one has just been filled, and a pass on it would skip
  // the listing and the quiet repositories.
  GithubPollState fresh{Uuid::v4()};
  answer("/repos/o/r1/pulls", Reply::json(R"({"message":"Bad credentials"})", 401));
  // Puts o/r0 back to its default answer, so the 401 for o/r1 is the only failure in this pass.
  // Such an error concerns the token and would meet each repository, so it ends the pass.
  answer("/repos/o/r0/pulls", std::nullopt);
  auto failed = refresh_repository_snapshot(client, account, fresh);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(is_token_rejection(failed.error()));
}

}  // namespace
}  // namespace wendro::forge
