// GitHub's replies read into records (the defaults and the elements left out), the issue
// history folded from its events, and the detail reads against the stand-in: which requests
// they make, the 403 fallback to Actions jobs, the page limits and the failures that sink a
// whole detail.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "daemon/forge/github/api/checks.hpp"
#include "daemon/forge/github/api/details.hpp"
#include "daemon/forge/github/api/issues.hpp"
#include "daemon/forge/github/api/readers.hpp"
#include "daemon/forge/github/requests/requests.hpp"
#include "daemon/forge/github/api/timeline.hpp"
#include "tests/fixtures/forge_fakes/fake_forge.hpp"
#include "util/json/parser.hpp"

namespace wendro::forge {
namespace {

using forge_fakes::FakeForge;
using forge_fakes::Reply;

// Feeds hand-written GitHub JSON to the record readers and summaries, then runs the detail reads
// through a real HTTP client against a local fake server. The first half needs no network: text is
// parsed, handed to one reader, and the resulting fields are compared. The second half registers a
// reply per method and path, sometimes per query, before it calls the read, and afterwards asks
// the fake how often a path was requested. This helper dereferences the parse result unchecked, so
// its input has to be valid JSON.
json::Value parse(std::string_view text) { return *json::parse(text); }

// Two members without braces, to be spliced into an object. Records such as pulls and issues are
// rejected without them, so a test that leaves them out is testing that rejection.
constexpr const char* kTimes = R"("created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-02T00:00:00Z")";

// extra goes in right after the base object, so it must be empty or start with its own comma. The
// head sha "abc" made here decides which commit paths the detail tests have to route.
std::string pull_json(std::string_view extra) {
  return fmt::format(R"({{"number":7,{},"head":{{"ref":"f","sha":"abc"}},"base":{{"ref":"main"}}{}}})", kTimes, extra);
}

TEST(GithubRecordReaders, PullsNeedHeadShaAndBaseAndDefaultTheRest) {
  // These three lack the whole head, only its sha, and the base, in that order. An empty base
  // object is enough, as the accepted number checks below differ from a good pull only in the
  // number.
  EXPECT_FALSE(read_github_pull(parse(fmt::format(R"({{"number":7,{},"base":{{}}}})", kTimes)), "o/r"));
  EXPECT_FALSE(read_github_pull(parse(fmt::format(R"({{"number":7,{},"head":{{"ref":"x"}},"base":{{}}}})", kTimes)), "o/r"));
  EXPECT_FALSE(read_github_pull(parse(fmt::format(R"({{"number":7,{},"head":{{"sha":"a"}}}})", kTimes)), "o/r"));
  // A negative, a fractional and a quoted number each reject the whole pull; none is rounded or
  // converted.
  for (const char* number : {"-1", "1.5", "\"7\""})
    EXPECT_FALSE(read_github_pull(parse(fmt::format(R"({{"number":{},{},"head":{{"sha":"a"}},"base":{{}}}})", number, kTimes)), "o/r"))
        << number;

  // A null user becomes "ghost" with id 0. A user that is present with an empty login, as in the
  // next case, keeps the empty name and its id 4, so the default depends on the user and not on
  // the text.
  auto ghost = read_github_pull(parse(pull_json(R"(,"user":null)")), "o/r");
  ASSERT_TRUE(ghost);
  EXPECT_EQ(ghost->author, "ghost");
  EXPECT_EQ(ghost->author_id, 0u);
  EXPECT_EQ(ghost->head_ref, "f");
  auto empty = read_github_pull(parse(pull_json(R"(,"user":{"login":"","id":4})")), "o/r");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->author, "");
  EXPECT_EQ(empty->author_id, 4u);
  // Names and ids are parallel lists. The reviewer without a login is dropped from both, while "b"
  // without an id stays and gets 0, which keeps index 1 of both lists on the same person. A label
  // without a name is dropped too.
  auto reviewers = read_github_pull(
      parse(pull_json(R"(,"requested_reviewers":[{"login":"a","id":1},{"id":9},{"login":"b"}],"labels":[{"name":"x"},{}])")), "o/r");
  ASSERT_TRUE(reviewers);
  EXPECT_EQ(reviewers->requested_reviewers, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(reviewers->requested_reviewer_ids, (std::vector<std::uint64_t>{1, 0}));
  EXPECT_EQ(reviewers->labels, std::vector<std::string>{"x"});
}

TEST(GithubRecordReaders, RepositoriesRunsAndIssues) {
  // A description of nothing but white space, the no-break space included, counts as absent. An
  // empty default_branch is kept as it is; "main" stands in only when the member is missing, as
  // the second repository shows.
  auto repo = read_github_repo(parse(R"({"full_name":"o/r","description":"  \u00a0 ","default_branch":"","owner":{"type":"user"}})"));
  ASSERT_TRUE(repo);
  EXPECT_FALSE(repo->description);
  EXPECT_EQ(repo->default_branch, "");
  EXPECT_EQ(repo->owner_kind, GithubOwnerKind::Organization);  // only "User" exactly is a user
  auto defaults = read_github_repo(parse(R"({"full_name":"o/r","owner":{"type":"User"}})"));
  EXPECT_EQ(defaults->default_branch, "main");
  EXPECT_EQ(defaults->owner_kind, GithubOwnerKind::User);

  // Only the id and the times are given, so every other value checked here is a default. The pull
  // request element without a number is left out instead of failing the run.
  auto run = read_github_workflow_run(parse(fmt::format(R"({{"id":3,{},"pull_requests":[{{"number":2}},{{}}]}})", kTimes)), "o/r");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->name, "workflow");
  EXPECT_EQ(run->status, "queued");
  EXPECT_EQ(run->run_attempt, 1u);
  EXPECT_FALSE(run->actor);  // no "ghost" for runs
  EXPECT_EQ(run->pull_numbers, std::vector<std::uint64_t>{2});

  // The second element is a pull request because the member exists, even though its value is null.
  // The third has no times and is skipped without failing the list, so one issue of three remains.
  auto issues = read_github_issues(
      parse(fmt::format(R"([{{"number":1,{0}}},{{"number":2,{0},"pull_request":null}},{{"number":3}}])", kTimes)), "o/r");
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].number, 1u);
  EXPECT_EQ(issues[0].author, "ghost");
}

TEST(GithubRecordReaders, CheckRunsSortFailedThenUnfinishedThenPassedByName) {
  // Id 4 is completed without a conclusion and still comes before the unfinished id 3. By name
  // "check" would precede "z", so 4 must rank with the failed runs, after "y". Skipped ranks with
  // success, where "a" precedes "b". The run without an id is dropped.
  auto runs = read_github_check_runs(parse(R"({"check_runs":[
    {"id":1,"name":"b","status":"completed","conclusion":"success"},
    {"id":2,"name":"a","status":"completed","conclusion":"skipped","app":{"slug":"github-actions"}},
    {"id":3,"status":"in_progress"},
    {"id":4,"name":"z","status":"completed"},
    {"id":5,"name":"y","status":"completed","conclusion":"failure"},
    {"name":"no id","status":"completed"}]})"));
  std::vector<std::uint64_t> ids;
  for (const auto& r : runs) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{5, 4, 3, 2, 1}));
  // Id 3 had no name, and the default "check" is also what it is sorted by.
  EXPECT_EQ(runs[2].name, "check");
  EXPECT_TRUE(runs[3].actions_job);
}

TEST(GithubRecordReaders, PatchBudgetAndFileCount) {
  // Against a budget of 100, the first patch takes 60, the second would make 110 and is left out,
  // and the third makes exactly 100 and fits. A patch that is left out uses none of the budget,
  // and the limit itself is still allowed.
  const std::string p60(60, 'a'), p50(50, 'b'), p40(40, 'c');
  auto list = parse(fmt::format(R"([{{"filename":"1","patch":"{}"}},{{"filename":"2","patch":"{}"}},{{"filename":"3","patch":"{}"}}])",
                                p60, p50, p40));
  auto [files, truncated] = read_github_pr_files(list, 3, 100);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_TRUE(files[0].patch && !files[1].patch && files[2].patch);
  EXPECT_EQ(files[1].status, "modified");
  // All three expected files are listed, so the flag is set here by the missing patch alone.
  EXPECT_TRUE(truncated);
  // Within the budget, short of the expected count.
  auto [fewer, short_list] = read_github_pr_files(parse(R"([{"filename":"1"},{"status":"added"}])"), 2, 100);
  // The element without a filename is dropped, which leaves one file where two were expected.
  EXPECT_EQ(fewer.size(), 1u);
  EXPECT_TRUE(short_list);
  // A file that came without a patch does not count as truncated when the number of files matches.
  EXPECT_FALSE(read_github_pr_files(parse(R"([{"filename":"1"}])"), 1, 100).second);
}

TEST(GithubSummaries, FailedActionsRunIdsAndIssueNumbers) {
  // Run 123 appears with and without a job part and is kept once, and "+45" reads as 45. The id
  // "abc" and the twenty-digit one, which overflows 64 bits, yield nothing. Run 7 passed, and run
  // 8 belongs to another app.
  auto page = parse(R"({"check_runs":[
    {"app":{"slug":"github-actions"},"status":"completed","conclusion":"failure","details_url":"https://h/o/r/actions/runs/123"},
    {"app":{"slug":"github-actions"},"status":"completed","conclusion":"timed_out","details_url":"https://h/o/r/actions/runs/123/job/9"},
    {"app":{"slug":"github-actions"},"status":"completed","conclusion":"cancelled","details_url":"https://h/actions/runs/+45/job/1"},
    {"app":{"slug":"github-actions"},"status":"completed","conclusion":"failure","details_url":"https://h/actions/runs/abc/job/9"},
    {"app":{"slug":"github-actions"},"status":"completed","conclusion":"failure","details_url":"https://h/actions/runs/99999999999999999999"},
    {"app":{"slug":"github-actions"},"status":"completed","conclusion":"success","details_url":"https://h/actions/runs/7"},
    {"app":{"slug":"other"},"status":"completed","conclusion":"failure","details_url":"https://h/actions/runs/8"}]})");
  EXPECT_EQ(failed_actions_run_ids(page), (std::set<std::uint64_t>{45, 123}));
  for (const char* conclusion : {"failure", "timed_out", "cancelled", "startup_failure", "success", "neutral", "skipped"}) {
    // Among these conclusions a check passes only with success, neutral or skipped; a cancelled or
    // timed out one counts as failed and can be re-run.
    const bool failed = std::string_view(conclusion) != "success" && std::string_view(conclusion) != "neutral" &&
                        std::string_view(conclusion) != "skipped";
    auto run = parse(fmt::format(R"({{"app":{{"slug":"github-actions"}},"status":"completed","conclusion":"{}",)"
                                 R"("details_url":"https://h/actions/runs/3/job/4"}})", conclusion));
    EXPECT_EQ(is_failed_actions_check_run(run), failed) << conclusion;
  }
  // A failed check counts only if its run id can be read, since a re-run is asked for by that id.
  // The next check fails the test for want of an app.
  EXPECT_FALSE(is_failed_actions_check_run(parse(
      R"({"app":{"slug":"github-actions"},"status":"completed","conclusion":"failure","details_url":"https://h/actions/runs/x1"})")));
  EXPECT_FALSE(is_failed_actions_check_run(parse(R"({"status":"completed","conclusion":"failure","details_url":"https://h/actions/runs/1"})")));
  // The first value is the largest 64-bit unsigned number and the second is one more, which must
  // give no id instead of wrapping to 0. A lone plus, a minus, a query after the digits and a
  // missing number give none either.
  struct Case {
    const char* run;
    std::optional<std::uint64_t> id;
  } cases[] = {
      {R"({"details_url":"https://h/actions/runs/18446744073709551615"})", 18446744073709551615u},
      {R"({"details_url":"https://h/actions/runs/18446744073709551616"})", std::nullopt},
      {R"({"details_url":"https://h/actions/runs/+"})", std::nullopt},
      {R"({"details_url":"https://h/actions/runs/-1"})", std::nullopt},
      {R"({"details_url":"https://h/actions/runs/12?x=1"})", std::nullopt},
      {R"({"details_url":"https://h/actions/runs/"})", std::nullopt},
      {R"({"details_url":5})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(actions_run_id(parse(c.run)), c.id) << c.run;
    EXPECT_EQ(has_actions_run_id(parse(c.run)), c.id.has_value()) << c.run;
  }

  // "Owner/Repo" matches "owner/repo" because case is ignored. Issue 2 lies in another repository,
  // and -3 lies in the right one but is no valid number.
  auto mixed = parse(R"([{"repository_url":"https://api/repos/Owner/Repo","number":1},
                         {"repository_url":"https://api/repos/owner/other","number":2},
                         {"repository_url":"https://api/repos/owner/repo","number":-3}])");
  EXPECT_EQ(read_same_repo_issue_numbers(mixed.as_array(), same_repo_suffix("owner/repo")), std::vector<std::uint64_t>{1});
}

TEST(GithubSummaries, JobsReadAsActionsCheckRuns) {
  // Each element is one page of jobs. The middle page's jobs member is not a list and adds
  // nothing, while the pages around it are still read and joined in order.
  auto runs = jobs_as_check_runs({parse(R"({"jobs":[{"id":1,"name":"a","status":"completed","html_url":"u"}]})"),
                                  parse(R"({"jobs":"no"})"), parse(R"({"jobs":[{"id":2,"name":"b","status":"queued"}]})")});
  const auto& list = runs.find("check_runs")->as_array();
  ASSERT_EQ(list.size(), 2u);
  // The absent conclusion is written as an explicit null, so find gives a value to look at.
  EXPECT_TRUE(list[0].find("conclusion")->is_null());
  EXPECT_EQ(list[0].find("details_url")->as_string(), "u");
  // The jobs carry no app of their own. The conversion has to mark them, or they would not be
  // recognised as Actions jobs.
  EXPECT_EQ(read_github_check_runs(runs).front().actions_job, true);
  EXPECT_EQ(summarize_checks(jobs_as_check_runs({})), GithubChecks::None);
}

TEST(GithubSummaries, ThreadCommentsTellBots) {
  // A login ending in "[bot]" marks a bot, even when that is the whole login, but plain "bot" does
  // not. The type is compared without regard to case, so "BOT" is enough for "x". The last comment
  // has no creation time and is dropped, which leaves four.
  auto comments = read_thread_comments(parse(R"([
    {"user":{"login":"a[bot]"},"created_at":"2026-01-01T00:00:00Z"},
    {"user":{"login":"[bot]"},"created_at":"2026-01-01T00:00:00Z"},
    {"user":{"login":"bot"},"created_at":"2026-01-01T00:00:00Z"},
    {"user":{"login":"x","type":"BOT"},"created_at":"2026-01-01T00:00:00Z","author_association":"MEMBER"},
    {"user":{"login":"late"}}])"));
  ASSERT_EQ(comments.size(), 4u);
  EXPECT_EQ((std::vector<bool>{comments[0].is_bot, comments[1].is_bot, comments[2].is_bot, comments[3].is_bot}),
            (std::vector<bool>{true, true, false, true}));
  EXPECT_EQ(comments[0].author_association, "NONE");
  EXPECT_EQ(comments[3].author_association, "MEMBER");
}

TEST(GithubTimeline, EventsBecomeFieldChangesFoldedWithinAMinute) {
  struct Row {
    const char* event;
    std::vector<std::tuple<std::string, std::optional<std::string>, std::optional<std::string>>> changes;
  };
  using C = std::vector<std::tuple<std::string, std::optional<std::string>, std::optional<std::string>>>;
  // Closing as completed, or with a null reason, adds no Reason row; "not_planned" adds one with
  // its underscore turned into a space. A commit id is cut to seven characters, and "01234" stays
  // whole. Events whose label or rename is missing give no change, but a rename that has only
  // "from" still records the old title.
  const Row rows[] = {
      {R"("event":"closed","state_reason":"completed")", C{{"State", "Open", "Closed"}}},
      {R"("event":"closed","state_reason":"not_planned")", C{{"State", "Open", "Closed"}, {"Reason", std::nullopt, "not planned"}}},
      {R"("event":"closed","state_reason":null)", C{{"State", "Open", "Closed"}}},
      {R"("event":"renamed","rename":{"from":"a"})", C{{"Title", "a", std::nullopt}}},
      {R"("event":"renamed")", C{}},
      {R"("event":"referenced","commit_id":"0123456789abcdef0123456789abcdef01234567")", C{{"Commit", std::nullopt, "0123456"}}},
      {R"("event":"referenced","commit_id":"01234")", C{{"Commit", std::nullopt, "01234"}}},
      {R"("event":"labeled")", C{}},
      {R"("event":"unassigned","assignee":{"login":"b"})", C{{"Assignees", "b", std::nullopt}}},
      {R"("event":"subscribed")", C{}},
  };
  for (const auto& row : rows) {
    auto entries = read_issue_timeline({parse(fmt::format(R"([{{{},"actor":null,"created_at":"2026-01-01T10:00:00Z"}}])", row.event))});
    C got;
    // An event that changes nothing may give no entry at all, so the first entry is read only when
    // there is one, and got stays empty otherwise.
    if (!entries.empty()) {
      EXPECT_EQ(entries[0].actor, "ghost");
      for (const auto& c : entries[0].changes) got.emplace_back(c.field, c.old, c.new_);
    }
    EXPECT_EQ(got, row.changes) << row.event;
  }

  auto event = [](const char* who, const char* at) {
    return fmt::format(R"({{"event":"labeled","label":{{"name":"x"}},"actor":{{"login":"{}"}},"created_at":"{}"}})", who, at);
  };
  // The "y" event has no time and is dropped, which is why the first entry ends with two changes
  // and not three. The event at 10:01:40 comes only 50 s after the one before it, so a window that
  // moved along with each event would have merged it. Bob follows Alice by one second, and the
  // change of actor alone starts his entry.
  auto folded = read_issue_timeline({parse("[" + event("alice", "2026-01-01T10:00:00Z") + "," + event("alice", "2026-01-01T10:00:50Z") +
                                           R"(,{"event":"labeled","label":{"name":"y"},"actor":{"login":"alice"}})" + "]"),
                                     parse("[" + event("alice", "2026-01-01T10:01:40Z") + "," + event("bob", "2026-01-01T10:01:41Z") + "]")});
  ASSERT_EQ(folded.size(), 3u);  // 0 s and 50 s together; 100 s is past the entry's first event; bob alone
  EXPECT_EQ(folded[0].changes.size(), 2u);
  EXPECT_EQ(folded[1].actor, "alice");
  EXPECT_EQ(folded[2].actor, "bob");
}

// Repeats one element n times to fill a page to an exact length. The comma goes before each
// element but the first, so n = 0 gives a valid empty list.
std::string array_of(std::size_t n, const std::string& element) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + element;
  return out + "]";
}

// The client gets the fake's address as its API base, so it can be made only after the fake
// exists. Every test starts with a new fake, hence with no routes and with request counts at zero.
struct DetailFixture : ::testing::Test {
  FakeForge fake;
  GithubClient client;
  void SetUp() override {
    ForgeEndpoints e;
    e.github_api = fake.base();
    client = github_http_client(e, "tok");
  }
  void pull(std::string_view extra) { fake.route("GET", "/repos/o/r/pulls/7", Reply::json(pull_json(extra))); }
};

TEST_F(DetailFixture, APullWithoutChangedFilesReadsNoFilesAndAForbiddenCheckListFallsBackToJobs) {
  // With changed_files at 0 the files request is skipped altogether. The null body must read as
  // empty text, and the null mergeable as unknown instead of false.
  pull(R"(,"changed_files":0,"body":null,"mergeable":null,"merged":true)");
  // The 403 starts the other way to the checks: the commit is looked up for its full sha, the
  // workflow runs for that sha are listed, and the jobs of each run are read.
  fake.route("GET", "/repos/o/r/commits/abc/check-runs", Reply::json(R"({"message":"Resource not accessible"})", 403));
  fake.route("GET", "/repos/o/r/commits/abc", Reply::json(R"({"sha":"0123456789012345678901234567890123456789"})"));
  // The query names the forty-digit sha from the commit reply. Asking with the short "abc" from
  // the pull would not match this route.
  fake.route("GET", "/repos/o/r/actions/runs",
             Reply::json(fmt::format(R"({{"workflow_runs":[{{"id":11,{0}}},{{"id":12,{0}}}]}})", kTimes)),
             "head_sha=0123456789012345678901234567890123456789&per_page=100");
  fake.route("GET", "/repos/o/r/actions/runs/11/jobs",
             Reply::json(R"({"jobs":[{"id":1,"name":"a","status":"completed","conclusion":"failure"}]})"));
  fake.route("GET", "/repos/o/r/actions/runs/12/jobs", Reply::json(R"({"jobs":[{"id":2,"name":"b","status":"queued"}]})"));
  fake.route("GET", "/repos/o/r/pulls/7/reviews", Reply::json(R"([{"id":1,"user":{"login":"x"},"state":"APPROVED"}])"));
  fake.route("GET", "/repos/o/r/issues/7/comments", Reply::json("[]"));
  auto detail = read_pull_detail(client, "o/r", 7);
  ASSERT_TRUE(detail) << detail.error().to_string();
  EXPECT_EQ(fake.count("GET", "/repos/o/r/pulls/7/files"), 0u);
  EXPECT_TRUE(detail->files.empty());
  EXPECT_FALSE(detail->files_truncated);
  EXPECT_EQ(detail->body, "");
  EXPECT_EQ(detail->state, "open");
  EXPECT_FALSE(detail->mergeable);
  EXPECT_TRUE(detail->merged);
  // One job comes from each of the two runs. The first failed and the second is still queued, and
  // the failure decides the summary without waiting for the rest.
  ASSERT_EQ(detail->checks.size(), 2u);
  EXPECT_EQ(detail->pull.checks, GithubChecks::Failure);
  EXPECT_EQ(detail->pull.review_decision, GithubReviewDecision::Approved);
  ASSERT_EQ(detail->reviews.size(), 1u);
}

TEST_F(DetailFixture, ABranchReferenceIsLookedUpEncodedAndAHexShaIsNot) {
  // The slash in the branch name has to be sent as %2F, or it would split the path into another
  // segment. After the 403 the commit lookup answers without a sha, and the read stops there
  // because the runs cannot be listed without one.
  fake.route("GET", "/repos/o/r/commits/release%2F1.2/check-runs", Reply::json("{}", 403));
  fake.route("GET", "/repos/o/r/commits/release%2F1.2", Reply::json(R"({"tree":{}})"));
  auto no_sha = read_commit_checks(client, "o/r", "release/1.2");
  ASSERT_FALSE(no_sha);
  EXPECT_EQ(no_sha.error().message(), "GitHub returned a commit without a sha");

  // Forty hex digits, here in upper case, already are a full sha, so the fallback goes straight to
  // the runs. The count of 0 below proves that no commit lookup was made.
  const std::string sha = "ABCDEF0123456789ABCDEF0123456789ABCDEF01";
  fake.route("GET", "/repos/o/r/commits/" + sha + "/check-runs", Reply::json("{}", 403));
  fake.route("GET", "/repos/o/r/actions/runs", Reply::json(R"({"workflow_runs":[]})"));
  auto none = read_commit_checks(client, "o/r", sha);
  // An empty list of runs is a successful answer without checks, not an error.
  ASSERT_TRUE(none);
  EXPECT_EQ(fake.count("GET", "/repos/o/r/commits/" + sha), 0u);
  EXPECT_EQ(summarize_checks(*none), GithubChecks::None);

  // Only the forbidden reply leads to the fallback here; a 404 is handed to the caller with its
  // status intact.
  fake.route("GET", "/repos/o/r/commits/main/check-runs", Reply::json(R"({"message":"Not Found"})", 404));
  EXPECT_EQ(github_error_status(read_commit_checks(client, "o/r", "main").error()), 404);
}

TEST_F(DetailFixture, ARefusedReviewsPageFailsTheWholePull) {
  // Files and checks have good replies, yet no partial detail comes back: a pull shown without its
  // reviews could pass for one that nobody has reviewed.
  pull(R"(,"changed_files":150)");
  fake.route("GET", "/repos/o/r/pulls/7/files", Reply::json(array_of(100, R"({"filename":"f"})")));
  fake.route("GET", "/repos/o/r/commits/abc/check-runs", Reply::json(R"({"check_runs":[]})"));
  fake.route("GET", "/repos/o/r/pulls/7/reviews", Reply::json(R"({"message":"Not Found"})", 404));
  auto detail = read_pull_detail(client, "o/r", 7);
  ASSERT_FALSE(detail);
  EXPECT_EQ(github_error_status(detail.error()), 404);
}

TEST_F(DetailFixture, CommentPagesStopAtAShortPageOrTheFifth) {
  const std::string comment = R"({"id":1,"created_at":"2026-01-01T00:00:00Z"})";
  // Page 2 is one short of full, so reading ends there with 100 + 99 = 199 comments. The later
  // pages are full, so a reader that went on would return more and fail the check.
  for (int page = 1; page <= 6; ++page)
    fake.route("GET", "/repos/o/r/issues/7/comments", Reply::json(array_of(page == 2 ? 99 : 100, comment)),
               "per_page=100&page=" + std::to_string(page));
  auto two = read_issue_comments(client, "o/r", 7);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 199u);

  // This route names no query and so answers every page with 100 comments. Only the limit of five
  // pages ends the loop, at 500.
  fake.route("GET", "/repos/o/r/issues/8/comments", Reply::json(array_of(100, comment)));
  auto five = read_issue_comments(client, "o/r", 8);
  ASSERT_TRUE(five);
  EXPECT_EQ(five->size(), 500u);
  EXPECT_EQ(fake.count("GET", "/repos/o/r/issues/8/comments"), 5u);

  // A reply with status 200 that is an object fails the read, with the issue named, and is not
  // taken for an empty last page.
  fake.route("GET", "/repos/o/r/issues/9/comments", Reply::json(R"({"message":"x"})"));
  auto object = read_issue_comments(client, "o/r", 9);
  ASSERT_FALSE(object);
  EXPECT_EQ(object.error().message(), "GitHub returned unreadable comments for o/r#9");
}

TEST_F(DetailFixture, AnIssueOpensItsHistoryWithItsAuthorAndMarksFullEventPages) {
  fake.route("GET", "/repos/o/r/issues/7", Reply::json(fmt::format(R"({{"number":7,{},"user":{{"login":"ana"}},"body":"b"}})", kTimes)));
  fake.route("GET", "/repos/o/r/issues/7/comments", Reply::json("[]"));
  const std::string event = R"({"event":"locked","actor":{"login":"x"},"created_at":"2026-01-03T00:00:00Z"})";
  // Every page of events is full, so reading stops at the fifth and the history is marked as
  // truncated, since more events may follow.
  fake.route("GET", "/repos/o/r/issues/7/events", Reply::json(array_of(100, event)));
  auto detail = read_issue_detail(client, "o/r", 7);
  ASSERT_TRUE(detail) << detail.error().to_string();
  EXPECT_TRUE(detail->history_truncated);
  EXPECT_EQ(fake.count("GET", "/repos/o/r/issues/7/events"), 5u);
  // The events share one actor and one time and may fold together, so the test asks only for the
  // opening entry and at least one more.
  ASSERT_GE(detail->history.size(), 2u);
  EXPECT_TRUE(detail->history[0].created);
  EXPECT_EQ(detail->history[0].actor, "ana");
  // The opening entry is made from the issue itself, with its author as actor and the created mark
  // in place of any change.
  EXPECT_TRUE(detail->history[0].changes.empty());
  EXPECT_EQ(detail->body, "b");

  // Without its times the issue cannot be read, and the whole detail fails before comments or
  // events matter.
  fake.route("GET", "/repos/o/r/issues/8", Reply::json(R"({"number":8})"));
  auto unreadable = read_issue_detail(client, "o/r", 8);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "GitHub returned an unreadable issue");
}

TEST_F(DetailFixture, OpenIssuesCountPullRequestsTowardsAFullPageAndKeepDependencyCounts) {
  const std::string issue = fmt::format(R"({{"number":1,{},"body":null}})", kTimes);
  const std::string pull = fmt::format(R"({{"number":2,{},"pull_request":{{}}}})", kTimes);
  std::string page1 = "[";
  // The first page holds 30 pull requests and then 70 issues. Counted by issues alone it would
  // look short, and page 2 with issue 3 would never be requested.
  for (int i = 0; i < 100; ++i) page1 += (i ? "," : "") + (i < 30 ? pull : issue);
  page1 += "]";
  const std::string page2 = fmt::format(
      R"([{{"number":3,{},"body":"b","issue_dependencies_summary":{{"blocked_by":2,"blocking":0}}}}])", kTimes);
  const std::string q = "state=open&per_page=100&sort=updated&page=";
  fake.route("GET", "/repos/o/r/issues", Reply::json(page1), q + "1");
  fake.route("GET", "/repos/o/r/issues", Reply::json(page2), q + "2");
  auto listed = read_open_issues(client, "o/r");
  ASSERT_TRUE(listed) << listed.error().to_string();
  // 70 issues from the first page and one from the second; the pull requests are counted for
  // paging but not returned.
  ASSERT_EQ(listed->first.size(), 71u);
  EXPECT_FALSE(listed->second);
  EXPECT_EQ(listed->first[0].body, "");
  // An issue without a dependency summary reads as blocked by 0, while the last one keeps its 2.
  EXPECT_EQ(listed->first[0].blocked_by, 0u);
  EXPECT_EQ(listed->first.back().blocked_by, 2u);
  EXPECT_EQ(listed->first.back().body, "b");

  // A page that is not a list fails the listing rather than ending it early: read as the end,
  // it would make every issue look closed.
  fake.route("GET", "/repos/o/s/issues", Reply::json(R"({"message":"x"})"), q + "1");
  auto cut = read_open_issues(client, "o/s");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(), "GitHub returned open issues of o/s (page 1) that are not a list");
}

TEST_F(DetailFixture, AThreadNeedsABodyMemberAndDependenciesStayInTheRepository) {
  // This issue has no times, which the detail read would refuse. A thread needs only the body
  // member, and a null one reads as empty text; issue 8 lacks the member and fails.
  fake.route("GET", "/repos/o/r/issues/7", Reply::json(R"({"number":7,"body":null})"));
  fake.route("GET", "/repos/o/r/issues/7/comments", Reply::json(R"([{"user":{"login":"x[bot]"},"created_at":"2026-01-01T00:00:00Z"}])"));
  auto thread = read_issue_thread(client, "o/r", 7);
  ASSERT_TRUE(thread) << thread.error().to_string();
  EXPECT_EQ(thread->first, "");
  ASSERT_EQ(thread->second.size(), 1u);
  EXPECT_TRUE(thread->second[0].is_bot);
  fake.route("GET", "/repos/o/r/issues/8", Reply::json(R"({"number":8})"));
  EXPECT_EQ(read_issue_thread(client, "o/r", 8).error().message(), "GitHub returned an unreadable issue o/r#8");

  // "O/R" is the same repository in another case, so 4 is kept. Number 5 belongs to another
  // repository, where it would point at an unrelated issue of this one.
  fake.route("GET", "/repos/o/r/issues/7/dependencies/blocked_by",
             Reply::json(R"([{"repository_url":"https://x/repos/O/R","number":4},{"repository_url":"https://x/repos/o/other","number":5}])"));
  EXPECT_EQ(*github_issue_dependency_numbers(client, "o/r", 7, "blocked_by"), std::vector<std::uint64_t>{4});
  // The 404 is reported as a failure and not as an empty list, so a caller can tell "unknown" from
  // "blocks nothing".
  fake.route("GET", "/repos/o/r/issues/7/dependencies/blocking", Reply::json(R"({"message":"Not Found"})", 404));
  EXPECT_FALSE(github_issue_dependency_numbers(client, "o/r", 7, "blocking"));
  // A reply that is not a list fails, naming which one, rather than reading as no dependencies.
  fake.route("GET", "/repos/o/r/issues/9/dependencies/blocked_by", Reply::json(R"({"number":4})"));
  auto unlisted = github_issue_dependency_numbers(client, "o/r", 9, "blocked_by");
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error().message(), "GitHub returned a blocked_by dependency reply for o/r#9 that is not a list");
}

TEST_F(DetailFixture, RerunningFailedChecksAsksOncePerFailedWorkflowRun) {
  pull("");
  // The text stops inside the URL. Each use below adds the run id, an optional job part, and the
  // closing quote and brace.
  const std::string failed = R"({"app":{"slug":"github-actions"},"status":"completed","conclusion":"failure","details_url":"https://h/o/r/actions/runs/)";
  // The two replies are served in turn, one for each call of the action. The first lists three
  // failed checks from two runs, 123 twice and 45 once; the second lists none.
  fake.route("GET", "/repos/o/r/commits/abc/check-runs",
             {Reply::json(R"({"check_runs":[)" + failed + R"(123/job/1"},)" + failed + R"(123/job/2"},)" + failed + R"(45"}]})"),
              Reply::json(R"({"check_runs":[]})")});
  fake.route("POST", "/repos/o/r/actions/runs/45/rerun-failed-jobs", Reply::json("{}", 201));
  fake.route("POST", "/repos/o/r/actions/runs/123/rerun-failed-jobs", Reply::json("{}", 201));
  const GithubPullAction rerun{GithubPullAction::RerunFailedChecks{}};
  auto done = pull_action_op(client, GithubAccountConfig{}, "o/r", 7, rerun);
  ASSERT_TRUE(done) << done.error().to_string();
  // The message counts workflow runs and not checks, so three failed checks give 2, and each run
  // gets exactly one request.
  EXPECT_EQ(*done, "Re-running the failed jobs of 2 workflow runs");
  EXPECT_EQ(fake.count("POST", "/repos/o/r/actions/runs/45/rerun-failed-jobs"), 1u);
  EXPECT_EQ(fake.count("POST", "/repos/o/r/actions/runs/123/rerun-failed-jobs"), 1u);
  // With nothing failed the action returns an error, so the user is not told that a re-run of 0
  // workflow runs succeeded.
  auto none = pull_action_op(client, GithubAccountConfig{}, "o/r", 7, rerun);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no failed GitHub Actions checks to re-run");
}

}  // namespace
}  // namespace wendro::forge
