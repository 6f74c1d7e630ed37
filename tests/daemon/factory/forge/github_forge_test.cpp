// A run's GitHub work against the loopback forge: claims on the card's issue, the pull
// request with its marker and tier label, CI reports and the one re-run, the merge at the
// pushed head, a forge outage in the middle, and no token anywhere but its header.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/factory/forge/ci.hpp"
#include "daemon/factory/forge/ci_fix.hpp"
#include "daemon/factory/forge/github_change_requests.hpp"
#include "daemon/factory/forge/merge.hpp"
#include "daemon/factory/forge/repositories.hpp"
#include "daemon/factory/issue_sync/claims.hpp"
#include "daemon/factory/issue_sync/sync.hpp"
#include "daemon/factory/runs/steps.hpp"
#include "tests/fixtures/fake_forge/github_routes.hpp"
#include "util/clock.hpp"

namespace wendro::factory {
namespace {

using fake_forge::FakeForge;
using fake_forge::GhJob;
using fake_forge::GithubModel;

// The fixture hands this one value to both the model and its clients. The header test spells out
// the full authorization value as a literal, so a change here has to be made there as well.
constexpr std::string_view kToken = "t0k3n";
constexpr std::string_view kRepo = "acme/widget";

// googletest builds a new fixture for each test, so numbers, comments and the request log start
// from the same seeded repository every time. The fake is declared first because the model is
// built on it and must be destroyed before it.
struct GithubFixture : ::testing::Test {
  FakeForge fake;
  fake_forge::Outage outage;
  std::unique_ptr<GithubModel> model;
  // Asked before the model: a test's own answer to some requests.
  std::function<std::optional<fake_forge::Reply>(const fake_forge::Received&)> front;
  // An empty answer from a handler passes the request on. With no front set, the middle handler
  // therefore returns nullopt and the model replies, which lets a test replace a single answer and
  // keep the model for the rest.
  GithubFixture() {
    outage.install(fake);
    fake.handle([this](const fake_forge::Received& r) -> std::optional<fake_forge::Reply> {
      return front ? front(r) : std::nullopt;
    });
    model = std::make_unique<GithubModel>(fake, std::string(kToken));
    model->seed_widget();
  }
  // Both the API and the web address point at the fake, so whatever this client asks ends up in
  // the fake's request log. Each call builds a separate client with the same token.
  forge::GithubClient client() {
    forge::ForgeEndpoints e;
    e.github_api = fake.base();
    e.github_web = fake.base();
    return forge::github_http_client(e, std::string(kToken));
  }
  GithubChangeRequests requests() { return GithubChangeRequests(client(), GithubMergeMethod::Squash); }
  // A pushed run branch on the fake.
  void push(const std::string& branch, const std::string& sha) {
    model->with([&](GithubModel& m) { return m.repos_["acme/widget"].branches[branch] = sha; });
  }
  // The head branch is fixed, so a test that depends on the pull request's head sha must push that
  // same branch name first. The marker line is derived from the item and comes last in the body;
  // the same item therefore asks for an identical pull request.
  ChangeRequestOpen pull_wanted(const Uuid& item) {
    return {std::string(kRepo), "wendro/add-hello", "main", "Add hello",
            "Prints hello.\n\n" + item_marker_line(item)};
  }
  std::size_t count(std::string_view method, std::string_view path) { return fake.count(method, path); }
};

// The fields are account, card and run, in that order. Each id repeats its own digit, so two
// swapped fields would show up at once in the expected marker text.
const ClaimIds kIds{Uuid::parse("11111111-1111-4111-8111-111111111111").value(), Uuid::parse("22222222-2222-4222-8222-222222222222").value(),
                    Uuid::parse("33333333-3333-4333-8333-333333333333").value()};

// Follows one claim comment through its whole life on issue 1: posted, listed as active, rewritten
// as released, then deleted behind the code's back. Each stage relies on the id returned by the
// first post.
TEST_F(GithubFixture, AClaimIsPostedListedAndReleased) {
  auto c = client();
  auto id = post_issue_comment(c, kRepo, 1, factory_claim_comment("node-a", kIds));
  ASSERT_TRUE(id) << id.error().to_string();
  auto body = model->with([&](GithubModel& m) { return m.comments_.at(*id).body; });
  EXPECT_TRUE(body.ends_with("<!-- wendro-factory-claim account=11111111-1111-4111-8111-111111111111 card=22222222-2222-4222-8222-"
                             "222222222222 run=33333333-3333-4333-8333-333333333333 state=active -->"));
  // The list passed in holds the issue's own labels. They are kept in front, and the factory label
  // and the column's label are added after them, so "bug" must still be there afterwards.
  ASSERT_TRUE(set_issue_column_labels(c, kRepo, 1, {"bug"}, FactoryColumn::InProgress));
  EXPECT_EQ(model->with([](GithubModel& m) { return m.issues_["acme/widget"][1].labels; }),
            (std::vector<std::string>{"bug", "wendro-factory", "wendro: in progress"}));

  auto claims = list_issue_claims(c, kRepo, 1);
  ASSERT_TRUE(claims);
  ASSERT_EQ(claims->size(), 1u);
  EXPECT_EQ((*claims)[0].run_id, kIds.run_id);
  EXPECT_FALSE((*claims)[0].released);

  // A release rewrites the same comment instead of adding another. The claim is therefore still
  // listed afterwards, and only its released flag has changed.
  ASSERT_TRUE(edit_claim_comment(c, kRepo, *id, released_claim_comment("node-a", "merged", kIds)));
  body = model->with([&](GithubModel& m) { return m.comments_.at(*id).body; });
  EXPECT_TRUE(body.starts_with("The Wendro factory on **node-a** stopped working on this issue (merged)."));
  claims = list_issue_claims(c, kRepo, 1);
  ASSERT_TRUE(claims);
  EXPECT_TRUE((*claims)[0].released);

  // A comment a person deleted counts as edited for an ended run; a hold's release reports it.
  model->with([&](GithubModel& m) { return m.comments_.erase(*id); });
  EXPECT_TRUE(edit_claim_comment(c, kRepo, *id, released_claim_comment("node-a", "merged", kIds)));
  auto held = release_claim_comment(c, kRepo, *id, released_claim_comment("node-a", "released", kIds));
  ASSERT_FALSE(held);
  EXPECT_TRUE(held.error().error().to_string().starts_with(fmt::format("could not release the claim comment {} on acme/widget", *id)))
      << held.error().error().to_string();
}

// Closing leaves exactly one comment, with the text unchanged: comparing the whole list also rules
// out a second comment. Issue 99 does not exist in the model, and closing it still succeeds, since
// there is nothing left to close.
TEST_F(GithubFixture, AnIssueClosedWithoutAChangeCarriesTheReason) {
  auto c = client();
  ASSERT_TRUE(close_issue_with_comment(c, kRepo, 1, "Closed by the Wendro factory without a change: already there"));
  auto [open, comments] = model->with([](GithubModel& m) {
    std::vector<std::string> bodies;
    for (const auto& [id, comment] : m.comments_) bodies.push_back(comment.body);
    return std::pair{m.issues_["acme/widget"][1].open, bodies};
  });
  EXPECT_FALSE(open);
  EXPECT_EQ(comments, std::vector<std::string>{"Closed by the Wendro factory without a change: already there"});
  auto gone = close_issue_with_comment(c, kRepo, 99, "x");
  EXPECT_TRUE(gone) << "an issue that is gone counts as closed";
}

// Labels match a column only when the factory label is present together with that column's label
// and no other column label. Letter case is ignored. The third row fails for want of the factory
// label, the fourth because a second column label is left over.
TEST(ColumnLabels, OnlyAMismatchRelabels) {
  struct Case {
    std::vector<std::string> labels;
    bool match;
  };
  const Case cases[] = {
      {{"wendro-factory", "wendro: review"}, true},
      {{"WENDRO-FACTORY", "Wendro: Review"}, true},
      {{"wendro: review"}, false},
      {{"wendro-factory", "wendro: review", "wendro: ready"}, false},
      {{"wendro-factory", "wendro: ready"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(labels_match_column(c.labels, FactoryColumn::Review), c.match);
  // The old column label goes although it is written in capitals, the factory label is not
  // doubled, and a label of the user's own stays in place.
  EXPECT_EQ(column_labels({"own", "WENDRO: READY", "wendro-factory"}, FactoryColumn::Review),
            (std::vector<std::string>{"own", "wendro-factory", "wendro: review"}));
}

TEST(IssueLabels, IntakeColumnAndTheLabelMerge) {
  using C = FactoryColumn;
  // An issue labelled as in progress enters as Ready, not as InProgress. Unknown column names are
  // skipped and extra spaces around the name are ignored, so the second case still finds Done.
  // Without a column label the result is nullopt, which callers must tell apart from a column.
  EXPECT_EQ(intake_column({"bug", "WENDRO: In Progress"}), C::Ready);
  EXPECT_EQ(intake_column({"wendro: nonsense", "wendro:  done "}), C::Done);
  EXPECT_EQ(intake_column({"wendro: blocked", "wendro: ready"}), C::Blocked);
  EXPECT_EQ(intake_column({"bug"}), std::nullopt);

  using L = std::vector<std::string>;
  // A three-way merge: base is the label set both sides last shared. A label in base that one side
  // lacks was removed there and is dropped; a label outside base was added and is kept. With base
  // {a, b}, card {a} and issue {a, b}, the b is in base but gone from the card, so the result is
  // {a}.
  struct Case {
    L card, issue;
    std::optional<L> base;
    L merged;
  };
  const Case cases[] = {
      {{"a"}, {"a", "b"}, L{"a"}, {"a", "b"}},          // added on the forge
      {{"a", "b"}, {"a"}, L{"a", "b"}, {"a"}},          // removed on the forge
      {{"a"}, {"a", "b"}, L{"a", "b"}, {"a"}},          // removed on the board, not brought back
      {{"a", "c"}, {"a"}, L{"a"}, {"a", "c"}},          // added on the board
      {{"A"}, {"a", "b"}, std::nullopt, {"A", "b"}},    // no base: everything is kept, case aside
  };
  for (const auto& c : cases) EXPECT_EQ(merge_issue_labels(c.card, c.issue, c.base), c.merged);
}

// A claim's standing depends on comment ids, where a lower id means an older comment. Released
// claims do not compete. Missing is the answer both when our comment is absent and when it is
// there but already released.
TEST(ClaimStandingTest, TheOldestActiveClaimHoldsTheIssue) {
  const Uuid us = Uuid::v4(), them = Uuid::v4();
  // Only the comment id, the account and the released flag matter to these cases; the run id is
  // random and the first field stays empty.
  auto claim = [](std::uint64_t id, Uuid account, bool released) { return FactoryCommentClaim{"", id, account, Uuid::v4(), released}; };
  using K = ClaimStanding::Kind;
  EXPECT_EQ(claim_standing({claim(5, us, false)}, 6, us).kind, K::Missing);  // our comment is gone
  EXPECT_EQ(claim_standing({claim(5, us, false), claim(9, them, false)}, 5, us).kind, K::Held);
  // Comment 3 is older than our 5 and still active, so we lose and the holder names comment 3. Two
  // lines on, the same comment 3 is released and our 5 holds the issue again.
  auto lost = claim_standing({claim(3, them, false), claim(5, us, false)}, 5, us);
  EXPECT_EQ(lost.kind, K::Lost);
  EXPECT_EQ(lost.holder->comment_id, 3u);
  EXPECT_EQ(claim_standing({claim(3, them, true), claim(5, us, false)}, 5, us).kind, K::Held);
  EXPECT_EQ(claim_standing({claim(5, us, true)}, 5, us).kind, K::Missing);
}

// Without a page limit this listing would never end, because no page is ever short. Reaching the
// limit is no error: the call succeeds with what it has read.
TEST_F(GithubFixture, ClaimCommentsAreReadAtMostTenPages) {
  // A forge that pages without end: every page full.
  FakeForge endless;
  endless.handle([](const fake_forge::Received& r) -> std::optional<fake_forge::Reply> {
    std::string page = "[";
    // The comma goes before each entry except the first, which keeps the array valid JSON. The
    // bodies carry no claim marker.
    for (int i = 0; i < 100; ++i) page += std::string(i ? "," : "") + R"({"id":1,"body":"x"})";
    (void)r;
    return fake_forge::Reply::json(page + "]");
  });
  // This client is built by hand because the fixture's client() would talk to the fixture's own
  // fake instead of the endless one.
  forge::ForgeEndpoints e;
  e.github_api = endless.base();
  auto c = forge::github_http_client(e, "x");
  auto claims = list_issue_claims(c, kRepo, 1);
  ASSERT_TRUE(claims);
  // One request goes out for each page, so the size of the request log is the number of pages
  // read.
  EXPECT_EQ(endless.received().size(), kClaimPages);
}

// The refusal is remembered in the IssueSyncState under the repository's name, and time comes from
// the TestClock, so the hour passes without waiting. A skipped post is still a success; its
// variant value tells it from an opened issue.
TEST_F(GithubFixture, AnIssuePostAnswered410IsNotRepeatedForAnHour) {
  model->with([](GithubModel& m) { return m.repos_["acme/widget"].issues_off = true; });
  TestClock clock;
  IssueSyncState state(clock);
  auto c = client();
  const CardIssue card{kIds.card_id, "Add hello", "body", FactoryColumn::InProgress};
  // Both spellings are counted, so a post sent under the other letter case cannot slip past the
  // check.
  auto tries = [&] { return count("POST", "/repos/acme/widget/issues") + count("POST", "/repos/ACME/widget/issues"); };
  auto first = open_card_issue(c, state, kRepo, card);
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::holds_alternative<IssueOpenSkipped>(*first));
  EXPECT_EQ(tries(), 1u);
  clock.advance(std::chrono::seconds(3599));
  ASSERT_TRUE(open_card_issue(c, state, "ACME/widget", card));  // one entry for every letter case
  EXPECT_EQ(tries(), 1u);
  // 3599 + 1 seconds makes exactly 3600, at which point the entry no longer holds and one more
  // post goes out. One second earlier the count was still 1.
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(open_card_issue(c, state, kRepo, card));
  EXPECT_EQ(tries(), 2u);

  model->with([](GithubModel& m) { return m.repos_["acme/widget"].issues_off = false; });
  // The second post was refused too, since issues were still off. A full hour therefore has to
  // pass again before the next post can go out.
  clock.advance(std::chrono::seconds(3600));
  auto opened = open_card_issue(c, state, kRepo, card);
  ASSERT_TRUE(opened);
  ASSERT_TRUE(std::holds_alternative<std::uint64_t>(*opened));
  EXPECT_EQ(model->with([&](GithubModel& m) { return m.issues_["acme/widget"][std::get<std::uint64_t>(*opened)].labels; }),
            (std::vector<std::string>{"wendro-factory", "wendro: in progress"}));
  // Opening the issue also records the column it was labelled with, so the state knows the card's
  // label without asking the forge.
  EXPECT_EQ(state.labelled_column(kIds.card_id), FactoryColumn::InProgress);
}

// Opening is repeatable: the second call for the same item returns the existing number with reused
// set and sends no further POST.
TEST_F(GithubFixture, APullRequestIsOpenedOnceWithItsMarkerAndTierLabel) {
  push("wendro/add-hello", std::string(40, 'b'));
  auto forge = requests();
  const Uuid item = kIds.run_id;
  auto first = forge.open_change_request(pull_wanted(item));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_FALSE(first->reused);
  EXPECT_EQ(first->number, 2u);  // pull requests count with the issues
  auto again = forge.open_change_request(pull_wanted(item));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->reused);
  EXPECT_EQ(again->number, first->number);
  EXPECT_EQ(count("POST", "/repos/acme/widget/pulls"), 1u);
  auto pull = model->with([](GithubModel& m) { return m.issues_["acme/widget"][2]; });
  EXPECT_TRUE(pull.body.ends_with("<!-- wendro-factory:item=33333333-3333-4333-8333-333333333333 -->"));
  EXPECT_EQ(pull.head_sha, std::string(40, 'b'));

  // No tier label yet: three removals that find nothing, then the label.
  ASSERT_TRUE(forge.label_tier(kRepo, 2, FactoryTier::T1));
  EXPECT_EQ(model->with([](GithubModel& m) { return m.issues_["acme/widget"][2].labels; }), std::vector<std::string>{"factory:t1"});
  ASSERT_TRUE(forge.label_tier(kRepo, 2, FactoryTier::T2));
  EXPECT_EQ(model->with([](GithubModel& m) { return m.issues_["acme/widget"][2].labels; }), std::vector<std::string>{"factory:t2"});
  // The colon in the label name is percent-encoded in the path. One deletion over both calls shows
  // that setting T1 does not delete its own label first; only the change to T2 removes it.
  EXPECT_EQ(count("DELETE", "/repos/acme/widget/issues/2/labels/factory%3At1"), 1u);
}

// One starting state of the pull request and what the first pass must make of it. The name becomes
// part of the test's name, so it may hold only letters, digits and underscores. merge_calls is the
// number of merges the model has recorded after that pass.
struct MergeCase {
  const char* name;
  bool closed, conflicts;
  ChangeStep first;
  std::size_t merge_calls;
};

// GithubFixture already derives from ::testing::Test, so only the parameter interface is added
// here to provide GetParam().
class MergeFixture : public GithubFixture, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(MergeFixture, TheMergeNamesThePushedHeadOnce) {
  const MergeCase& c = GetParam();
  const std::string head(40, 'c');
  push("wendro/add-hello", head);
  auto forge = requests();
  auto pr = forge.open_change_request(pull_wanted(kIds.run_id));
  ASSERT_TRUE(pr);
  // The state is changed after the pull request was opened, as if someone had closed it or the
  // base branch had moved on in the meantime. Opening it first is needed to have a number to
  // change.
  model->with([&](GithubModel& m) {
    auto& p = m.issues_["acme/widget"][pr->number];
    p.open = !c.closed;
    p.conflicts = c.conflicts;
    return 0;
  });
  FactoryItem item;
  item.repo = std::string(kRepo);
  item.pull_number = pr->number;
  Internal internal;
  // The merge is tied to the sha the factory pushed: the model must receive this very head, so a
  // commit that arrives later is not merged unseen.
  internal.pushed_sha = head;
  auto step = merge_pull_request(forge, item, internal);
  ASSERT_TRUE(step) << step.error().to_string();
  EXPECT_EQ(*step, c.first);
  EXPECT_EQ(model->with([](GithubModel& m) { return m.merges_.size(); }), c.merge_calls);
  // Only the Wait case has sent a merge. The other cases must stop here, because back() on an
  // empty list is undefined behaviour.
  if (c.first != ChangeStep::Wait) return;
  auto merge = model->with([](GithubModel& m) { return m.merges_.back(); });
  EXPECT_EQ(merge.sha, head);
  EXPECT_EQ(merge.method, "squash");
  // The sent sha is kept in internal, and the same internal goes into the next pass. Wait means
  // the merge was sent but not yet seen as done; the second pass reads the result, stores the
  // merge sha and returns Merged.
  EXPECT_EQ(internal.merge_sent_sha, head);
  EXPECT_EQ(item.detail, fmt::format("Approved and merged #{}; the factory picks the merge up on its next poll.", pr->number));
  // The next pass follows: the forge merged it, and no second merge goes out.
  auto next = merge_pull_request(forge, item, internal);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, ChangeStep::Merged);
  EXPECT_EQ(internal.merge_sha, std::string(40, 'm'));
  EXPECT_EQ(model->with([](GithubModel& m) { return m.merges_.size(); }), 1u);
}

// After the name, each row gives closed and then conflicts. A pull request closed by hand is
// abandoned, and a known conflict goes to fixing; neither sends a merge. The lambda turns the name
// into the test's suffix.
INSTANTIATE_TEST_SUITE_P(Merges, MergeFixture,
                         ::testing::Values(MergeCase{"open", false, false, ChangeStep::Wait, 1},
                                           MergeCase{"closed_by_hand", true, false, ChangeStep::Abandoned, 0},
                                           MergeCase{"conflicts", false, true, ChangeStep::ConflictFix, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Here the pull request looks mergeable when it is read, and the conflict shows only in the
// refusal. The word is found in the message whatever its letter case.
TEST_F(GithubFixture, AMergeRefusalThatMentionsAConflictGoesToConflictFixing) {
  push("wendro/add-hello", std::string(40, 'c'));
  auto forge = requests();
  auto pr = forge.open_change_request(pull_wanted(kIds.run_id));
  ASSERT_TRUE(pr);
  FactoryItem item;
  item.repo = std::string(kRepo);
  item.pull_number = pr->number;
  Internal internal;
  internal.pushed_sha = std::string(40, 'c');
  // The forge finds the conflict only when it tries.
  front = [](const fake_forge::Received& r) -> std::optional<fake_forge::Reply> {
    // Only the merge uses PUT here, so just that request is answered with 405 while the model
    // still serves the reads before it.
    if (r.method == "PUT") return fake_forge::Reply::json(R"({"message":"Merge CONFLICT in hello.txt"})", 405);
    return std::nullopt;
  };
  auto step = merge_pull_request(forge, item, internal);
  ASSERT_TRUE(step);
  EXPECT_EQ(*step, ChangeStep::ConflictFix);
  // A refused merge must not count as sent, or a later pass would take it for a merge under way.
  EXPECT_FALSE(internal.merge_sent_sha);

  // Both the pull number and the pushed sha are required. Each is removed in turn, with the other
  // one in place, so each message is tied to its own missing value.
  item.pull_number.reset();
  EXPECT_EQ(merge_pull_request(forge, item, internal).error().to_string(), "no pull request");
  item.pull_number = pr->number;
  internal.pushed_sha.reset();
  EXPECT_EQ(merge_pull_request(forge, item, internal).error().to_string(), "the factory never pushed this item");
}

// The state is derived from the runs of one head sha. One failed job makes it Failing although the
// other job passed, and once the failed jobs are started again it becomes Pending.
TEST_F(GithubFixture, CiReportsTheFailedJobsAndRerunsThemOnce) {
  const std::string head(40, 'd');
  model->add_run("acme/widget", head, "CI", {GhJob{0, "build", "success", "ok"}, GhJob{0, "test", "failure", "2026-01-01T00:00:00.0000000Z boom\n"}});
  auto c = client();
  auto state = github_ci_state(c, kRepo, head);
  ASSERT_TRUE(state) << state.error().to_string();
  EXPECT_EQ(*state, CiState::Failing);
  auto failures = github_failed_run_logs(c, kRepo, head);
  ASSERT_TRUE(failures) << failures.error().to_string();
  // Each section is headed by the workflow and the job name. The passed job is left out, and the
  // timestamp at the start of the log line is cut off, leaving "boom".
  EXPECT_EQ(*failures, "## CI / test\nboom\n");

  auto reruns = github_rerun_failed_jobs(c, kRepo, head);
  ASSERT_TRUE(reruns);
  EXPECT_EQ(*reruns, 1u);
  EXPECT_EQ(model->with([](GithubModel& m) { return m.runs_["acme/widget"][0].reruns; }), 1u);
  state = github_ci_state(c, kRepo, head);
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, CiState::Pending);

  // The default branch's head, by its name.
  model->add_run("acme/widget", std::string(40, 'a'), "CI", {GhJob{0, "test", "failure", "base boom"}});
  auto base = github_branch_ci_failures(c, kRepo, "main");
  ASSERT_TRUE(base) << base.error().to_string();
  EXPECT_EQ(*base, "## CI / test\nbase boom");
}

// Six jobs fail, but only kCiReportSections logs are fetched. The limit applies to the downloads
// as well as to the report, so a run with many failures does not cost one request per job.
TEST_F(GithubFixture, AReportReadsAtMostFourLogs) {
  const std::string head(40, 'e');
  std::vector<GhJob> jobs;
  for (int i = 0; i < 6; ++i) jobs.push_back(GhJob{0, fmt::format("job{}", i), "failure", "x"});
  model->add_run("acme/widget", head, "CI", jobs);
  auto c = client();
  auto failures = github_failed_run_logs(c, kRepo, head);
  ASSERT_TRUE(failures);
  std::size_t logs = 0;
  // The comparison yields a bool, which adds 1 for each log request and 0 for the others.
  for (const auto& r : fake.received()) logs += r.path.ends_with("/logs");
  EXPECT_EQ(logs, kCiReportSections);
  // The names are read back out of the report text, so its headings have to stay in the form that
  // failing_job_names understands.
  EXPECT_EQ(failing_job_names(*failures).size(), kCiReportSections);
}

TEST_F(GithubFixture, AnOutageGivesAClearTransientErrorAndTheRunResumesWithOneRequestOneClaim) {
  push("wendro/add-hello", std::string(40, 'f'));
  auto forge = requests();
  auto c = client();
  outage.start(std::chrono::minutes(1));
  auto pr = forge.open_change_request(pull_wanted(kIds.run_id));
  ASSERT_FALSE(pr);
  // is_transient_error takes the inner error, while to_string() is called on the outer one. Being
  // transient is what marks the step as worth trying again.
  EXPECT_TRUE(is_transient_error(pr.error().error())) << pr.error().to_string();
  auto claim = claim_issue(c, kRepo, 1, factory_claim_comment("node-a", kIds), kIds.run_id);
  ASSERT_FALSE(claim);
  EXPECT_TRUE(is_transient_error(claim.error().error())) << claim.error().to_string();
  outage.end();
  // The step is tried again: a claim the forge kept is found, not posted twice.
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(forge.open_change_request(pull_wanted(kIds.run_id)));
    ASSERT_TRUE(claim_issue(c, kRepo, 1, factory_claim_comment("node-a", kIds), kIds.run_id));
  }
  EXPECT_EQ(model->with([](GithubModel& m) {
              std::size_t pulls = 0;
              // The model keeps pull requests and issues in one map, so the seeded issue has to be
              // left out by its is_pull flag.
              for (const auto& [n, i] : m.issues_["acme/widget"]) pulls += i.is_pull;
              return pulls;
            }),
            1u);
  EXPECT_EQ(model->with([](GithubModel& m) { return m.comments_.size(); }), 1u);
}

// The body breaks off after the colon, so it cannot be parsed, and the front gives it to every
// request. The failure must come back as an error that names the cause, not as an exception.
TEST_F(GithubFixture, MalformedRepliesAreClearErrors) {
  front = [](const fake_forge::Received&) -> std::optional<fake_forge::Reply> { return fake_forge::Reply::json("{\"number\":"); };
  auto forge = requests();
  auto pr = forge.open_change_request(pull_wanted(kIds.run_id));
  ASSERT_FALSE(pr);
  EXPECT_NE(pr.error().to_string().find("GitHub returned invalid JSON"), std::string::npos) << pr.error().to_string();
}

TEST_F(GithubFixture, TheTokenTravelsOnlyInTheAuthorizationHeader) {
  push("wendro/add-hello", std::string(40, 'b'));
  auto forge = requests();
  auto c = client();
  ASSERT_TRUE(forge.open_change_request(pull_wanted(kIds.run_id)));
  // The number 2 holds because issue 1 is seeded and the pull request just opened takes the next
  // one.
  ASSERT_TRUE(forge.label_tier(kRepo, 2, FactoryTier::T0));
  ASSERT_TRUE(post_issue_comment(c, kRepo, 1, factory_claim_comment("node-a", kIds)));
  const auto log = fake.received();
  // Without this check an empty log would let both following checks pass without testing anything.
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(fake_forge::requests_holding(log, kToken).empty());
  for (const auto& r : log) EXPECT_EQ(r.header("authorization"), "Bearer t0k3n") << r.target;
}

// The bad names have no slash, one slash too many, parent directory segments, or no text at all.
// The empty log at the end shows that the name is checked before a path is built from it and sent.
TEST_F(GithubFixture, AnythingButAnOwnerNameRepositoryIsRefusedBeforeAnyRequest) {
  auto forge = requests();
  auto c = client();
  for (std::string_view bad : {"acme", "acme/widget/extra", "../x/y", ""}) {
    EXPECT_FALSE(forge.label_tier(bad, 2, FactoryTier::T0)) << bad;
    EXPECT_FALSE(post_issue_comment(c, bad, 1, "x")) << bad;
  }
  EXPECT_TRUE(fake.received().empty());
}

// The returned bool says whether the repository was created by this call. The second call finds it
// there, returns false and sends no further POST, so a repeated step does no harm.
TEST_F(GithubFixture, RepositoriesAreCreatedOnceUnderTheirOwner) {
  auto c = client();
  auto first = create_github_repository(c, "acme/gadget", "Gadget", false);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_TRUE(*first);
  EXPECT_EQ(count("POST", "/orgs/acme/repos"), 1u);
  auto again = create_github_repository(c, "acme/gadget", "Gadget", false);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(count("POST", "/orgs/acme/repos"), 1u);

  // The token's own account is another one than the name asks for.
  auto elsewhere = create_github_repository(c, "someone/tool", "Tool", true);
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().to_string(), "GitHub created factory-bot/tool, not someone/tool: the factory token belongs to another account");

  // A refused creation names the permission.
  auto refused = create_github_repository(c, "other/thing", "Thing", false);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().to_string().starts_with(
      "could not create other/thing; the factory token needs the organization's Administration (write) permission, or create the "
      "repository on GitHub and try again"));

  model->with([](GithubModel& m) { return m.repos_["acme/widget"].labels = {"bug", "factory:t1"}; });
  auto labels = read_repository_labels(c, kRepo);
  ASSERT_TRUE(labels);
  EXPECT_EQ(*labels, (std::vector<std::string>{"bug", "factory:t1"}));
}

// Covers three projects: a folder, a forge project whose credential is for GitLab, and one for
// GitHub. All three calls succeed, but only the last one changes the comment.
TEST_F(GithubFixture, ARunsClaimIsReleasedOnlyForAGithubProject) {
  auto c = client();
  auto id = post_issue_comment(c, kRepo, 1, factory_claim_comment("node-a", kIds));
  ASSERT_TRUE(id);
  int lookups = 0;
  FactoryForgeCredential credential{FactoryForgeCredential::Forge::Github, fake.base(), std::string(kToken), {}};
  // The credential is captured by reference, so changing its forge field below changes what the
  // next lookup returns. The count shows whether a lookup took place at all.
  ForgeCredentialLookup lookup = [&](Uuid) -> boost::asio::awaitable<Result<FactoryForgeCredential>> {
    ++lookups;
    co_return credential;
  };
  forge::ForgeEndpoints e;
  e.github_api = fake.base();
  auto release = [&](const FactoryProject& project) {
    boost::asio::io_context io;
    auto f = boost::asio::co_spawn(io, release_card_claim(project, lookup, e, ClaimRelease{kIds.card_id, kIds.run_id, *id, "merged"}),
                                   boost::asio::use_future);
    // The coroutine makes progress only inside run(), which returns when no work is left. Calling
    // get() before it would block forever. As everything finishes before the lambda returns, the
    // references the coroutine uses stay valid.
    io.run();
    return f.get();
  };
  FactoryProject folder;
  folder.source.v = FactoryProjectSource::Folder{};
  ASSERT_TRUE(release(folder));
  EXPECT_EQ(lookups, 0);

  FactoryProject project;
  project.source.v = FactoryProjectSource::Forge{kIds.account_id, std::string(kRepo)};
  credential.forge = FactoryForgeCredential::Forge::Gitlab;
  ASSERT_TRUE(release(project));
  // The posted text is still in place, so a GitLab credential leaves the GitHub comment as it was.
  EXPECT_TRUE(model->with([&](GithubModel& m) { return m.comments_.at(*id).body; }).starts_with("A Wendro factory on"));

  credential.forge = FactoryForgeCredential::Forge::Github;
  ASSERT_TRUE(release(project));
  const std::string body = model->with([&](GithubModel& m) { return m.comments_.at(*id).body; });
  // The release is given no node name here, so the text is checked on both sides of the name
  // instead of as a whole.
  EXPECT_TRUE(body.starts_with("The Wendro factory on **"));
  EXPECT_NE(body.find("** stopped working on this issue (merged)."), std::string::npos);
  EXPECT_TRUE(body.ends_with("state=released -->"));
}

TEST_F(GithubFixture, TheForgeNeutralCiQuestionsGoToTheRunsForge) {
  const std::string head(40, 'd');
  model->add_run("acme/widget", head, "CI", {GhJob{0, "test", "failure", "boom"}});
  forge::ForgeEndpoints e;
  e.github_api = fake.base();
  FactoryForgeCredential github{FactoryForgeCredential::Forge::Github, fake.base(), std::string(kToken), {}};
  // No pull request 2 exists in this test; the answer comes from the runs of the given head sha.
  EXPECT_EQ(pull_request_ci_state(github, e, kRepo, 2, head), CiState::Failing);
  EXPECT_EQ(pull_request_ci_failures(github, e, kRepo, 2, head), "## CI / test\nboom");
  // Only the forge field differs from the credential above. These calls pass no GitLab client, so
  // the question ends in an error instead of being sent to GitHub's API.
  FactoryForgeCredential gitlab{FactoryForgeCredential::Forge::Gitlab, fake.base(), std::string(kToken), {}};
  auto refused = branch_ci_failures(gitlab, e, kRepo, "main");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "the GitLab account was read without its client");
}

// Deleting is repeatable: the second call meets a comment that is already gone and still succeeds,
// so a step that was cut short after the deletion can run again.
TEST_F(GithubFixture, AClaimCommentIsDeletedOnceAndAGoneOneCountsAsDeleted) {
  auto c = client();
  auto id = post_issue_comment(c, kRepo, 1, held_claim_comment("node-a", kIds));
  ASSERT_TRUE(id);
  EXPECT_TRUE(model->with([&](GithubModel& m) { return m.comments_.at(*id).body; })
                  .starts_with("Taken in Wendro on **node-a**: someone is working on this issue outside the factory.\n\n"));
  ASSERT_TRUE(delete_claim_comment(c, kRepo, *id));
  EXPECT_EQ(model->with([](GithubModel& m) { return m.comments_.size(); }), 0u);
  EXPECT_TRUE(delete_claim_comment(c, kRepo, *id));
}

}  // namespace
}  // namespace wendro::factory
