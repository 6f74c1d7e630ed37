// A forge project's run driven through its states against the loopback forge: the claim on its
// issue, the CI verdict of the pushed head, the merge at that head once approved, and the run
// start's refusals; and the note a run shows while its forge cannot be reached.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/factory/forge/ci_verdict.hpp"
#include "daemon/factory/forge/run_access.hpp"
#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/forge/forge_notes.hpp"
#include "daemon/factory/stages/forge/merged_pull.hpp"
#include "daemon/factory/issue_sync/claims.hpp"
#include "daemon/factory/issue_sync/hub.hpp"
#include "daemon/factory/issue_sync/pass.hpp"
#include "daemon/factory/runs/items.hpp"
#include "daemon/factory/runs/owner_actions.hpp"
#include "daemon/factory/stages/forge/forge_run.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"
#include "tests/fixtures/fake_forge/github_routes.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::factory {
namespace {

namespace fs = std::filesystem;
using fake_forge::GhJob;
using fake_forge::GithubModel;

constexpr std::string_view kToken = "t0k3n";
// Forty hex digits, the length of a full SHA-1 commit id. The tests use forty of 'c' for a head
// that is not the pushed one.
const std::string kPushed(40, 'b');

// Drives one coroutine to its end on the calling thread, and get() rethrows what it threw. The
// io_context belongs to the call, so two threads can each drive a coroutine against the same
// engine, as the test that races the issue sync with a run's claim does.
template <class T>
T run_on_io(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto f = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return f.get();
}

// ---------------------------------------------------------------- the CI verdict

TEST(CiVerdict, ThePushedHeadsStateDecides) {
  const Timestamp since(1'000'000, 0);
  struct Case {
    std::string ci_head;
    CiState state;
    std::int64_t after;  // seconds since `since`
    CiVerdict want;
  };
  const std::string upper = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";
  // A red or green result counts at once, but only for the pushed head: another head's result is
  // still Waiting after 5000 seconds. Pending checks wait until 900 seconds have passed, and the
  // pair 899 and 900 fixes the limit as inclusive. A head with no checks at all is likewise Done
  // at 900.
  const Case cases[] = {
      {kPushed, CiState::Failing, 0, CiVerdict::Failing},
      {upper, CiState::Passing, 0, CiVerdict::Done},  // letter case aside
      {kPushed, CiState::Pending, 899, CiVerdict::Waiting},
      {kPushed, CiState::Pending, 900, CiVerdict::Done},  // checks that never report
      {kPushed, CiState::None, 900, CiVerdict::Done},
      {std::string(40, 'c'), CiState::Failing, 0, CiVerdict::Waiting},  // CI of another head
      {std::string(40, 'c'), CiState::Passing, 5000, CiVerdict::Waiting},
  };
  for (const auto& c : cases)
    EXPECT_EQ(verdict_of(c.ci_head, c.state, kPushed, since, Timestamp(since.seconds() + c.after, 0)), c.want) << c.after;
  // Without `ci_since` pending counts from now.
  EXPECT_EQ(verdict_of(kPushed, CiState::Pending, kPushed, std::nullopt, since), CiVerdict::Waiting);
}

// ---------------------------------------------------------------- the forge notes

TEST(ForgeNotes, AnOutageNoteIsRewrittenAtMostEveryTenMinutes) {
  const Timestamp t0(1'767'225'600, 0);  // 2026-01-01 00:00 UTC
  // There is no earlier note to keep, so this one is written at once and stamped with t0. The
  // calls below pass it back in, since the previous note is the only memory of when the text was
  // last written.
  const RunNote first = unreachable_note(std::nullopt, "push", "GitHub", "boom", t0);
  EXPECT_EQ(first.text, unreachable_text("GitHub", t0));
  EXPECT_TRUE(first.text.starts_with("Could not reach GitHub, retrying (last tried 2026-01-01 00:00 UTC)."));
  // Five minutes on, the same subject gets the earlier note back whole, text and stamp, so its
  // "last tried" time still reads 00:00.
  EXPECT_EQ(unreachable_note(first, "push", "GitHub", "boom", Timestamp(t0.seconds() + 300, 0)), first);
  // 660 seconds is eleven minutes, past the limit, so the text is written anew with 00:11.
  const RunNote later = unreachable_note(first, "push", "GitHub", "boom", Timestamp(t0.seconds() + 660, 0));
  EXPECT_TRUE(later.text.find("2026-01-01 00:11 UTC") != std::string::npos) << later.text;
  // Another subject starts over at once; no host shows the error and drops the stamp.
  EXPECT_EQ(unreachable_note(first, "merge", "GitHub", "boom", Timestamp(t0.seconds() + 60, 0)).at, Timestamp(t0.seconds() + 60, 0));
  const RunNote plain = unreachable_note(first, "push", std::nullopt, "bad reply", Timestamp(t0.seconds() + 60, 0));
  EXPECT_EQ(plain.text, "bad reply");
  EXPECT_FALSE(plain.at);
  // A note without a stamp holds nothing back: the outage one second after it is written at once
  // and stamped at 61 seconds.
  EXPECT_EQ(unreachable_note(plain, "push", "GitHub", "x", Timestamp(t0.seconds() + 61, 0)).at, Timestamp(t0.seconds() + 61, 0));
}

TEST(ForgeNotes, ANoteLeftUnchangedSettles) {
  const std::string gitlab = "failed to reach GitLab for the merge request";
  using P = std::optional<NoteReplacement>;
  struct Case {
    std::optional<std::string> before, now;
    P pending;
    std::optional<std::string> want;
  };
  // A note that differs between before and now was written during the step and wins as it stands,
  // cleared notes included. An unchanged note takes the second field of the pending replacement if
  // the first field equals the note: "a" with {"a", "old"} becomes "old", while {"z", "old"} does
  // not match and leaves "a". With no replacement pending, the unchanged GitLab failure text is
  // dropped, but the same wording about Gitea stays.
  const Case cases[] = {
      {"a", std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "a", std::nullopt, "a"},
      {"a", "b", NoteReplacement{"b", std::nullopt}, "b"},  // someone rewrote it during the step
      {gitlab, gitlab, std::nullopt, std::nullopt},
      {"failed to reach Gitea for x", "failed to reach Gitea for x", std::nullopt, "failed to reach Gitea for x"},
      {"a", "a", NoteReplacement{"a", "old"}, "old"},
      {"a", "a", NoteReplacement{"a", std::nullopt}, std::nullopt},
      {"a", "a", NoteReplacement{"z", "old"}, "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(settle_item_note(c.before, c.now, c.pending), c.want) << c.before.value_or("-");
}

// ---------------------------------------------------------------- runs against the fake forge

class ForgeRunFixture : public testing::EngineFixture {
 protected:
  // Members are destroyed in reverse order, so keeping fake above outage and model lets it outlive
  // both of them, which were set up on it.
  forge_fakes::FakeForge fake;
  fake_forge::Outage outage;
  std::function<void(const fake_forge::Received&)> before_answer;  // set before the requests it sees
  std::unique_ptr<GithubModel> model;
  Uuid account = Uuid::parse("11111111-1111-4111-8111-111111111111").value();
  // What the engine sees as the published GitHub snapshot; empty means none is published. The
  // callback bound in SetUp reads it on each call, so a test can change it between two steps.
  std::optional<GithubSnapshot> snapshot;
  FactoryProject project;
  FactoryCard filed;

  void SetUp() override {
    EngineFixture::SetUp();
    // Installed ahead of the hook below and of the model, so that an outage can act on a request
    // before the model answers it.
    outage.install(fake);
    // Seen before the model answers (the fake's own thread): a test may hold a request back.
    fake.handle([this](const fake_forge::Received& r) -> std::optional<fake_forge::Reply> {
      if (before_answer) before_answer(r);
      return std::nullopt;
    });
    model = std::make_unique<GithubModel>(fake, std::string(kToken));
    model->seed_widget();
    auto access = std::make_shared<RunForgeAccess>();
    access->endpoints.github_api = fake.base();
    access->endpoints.github_web = fake.base();
    access->host = "node-a";
    access->credentials = [base = fake.base()](Uuid) -> boost::asio::awaitable<Result<FactoryForgeCredential>> {
      co_return FactoryForgeCredential{FactoryForgeCredential::Forge::Github, base, std::string(kToken), {}, {}};
    };
    access->published_github_snapshot = [this](const Uuid&) { return snapshot; };
    engine_->bind_run_forge(access);

    project = folder_project("widget");
    project.source.v = FactoryProjectSource::Forge{account, "acme/widget"};
    EXPECT_TRUE(store_project(*engine_, project));
    // The tests start with a linked board, as a run claims its issue only then; link_board(false)
    // takes the link away again.
    link_board(true);
    filed = card(project, "#1 Add hello");
  }

  void link_board(bool linked) {
    FactoryProjectBoard board;
    // The board takes the project's id, so a second call writes over the first board instead of
    // adding another one beside it.
    board.id = project.id;
    board.project_id = project.id;
    board.name = "Main";
    if (linked) board.link = FactoryIssueLink{account, "acme/widget", false, {}};
    EXPECT_TRUE(store_board(*engine_, board));
  }

  // Builds the run in memory and stores nothing; a test that needs it in the store calls
  // save_item. The id is the same on each call, so a test that stores several runs has to give
  // each its own. Issue 1 is the one the seeded repository already has.
  FactoryItem issue_run() {
    FactoryItem run;
    run.id = Uuid::parse("33333333-3333-4333-8333-333333333333").value();
    run.project_id = project.id;
    run.card_id = filed.id;
    run.account_id = account;
    run.repo = "acme/widget";
    run.source.v = FactorySource::Issue{1};
    run.state = FactoryState::Queued;
    return run;
  }

  // An open pull request #n whose head is the pushed commit.
  std::uint64_t open_pull() {
    return model->with([&](GithubModel& m) {
      auto& issues = m.issues_["acme/widget"];
      // Pull requests share the number sequence of the issues, as on GitHub, so the new one takes
      // the highest number plus one. This needs at least one issue in the repository, which
      // seed_widget provides.
      const std::uint64_t n = issues.rbegin()->first + 1;
      fake_forge::GhIssue pull;
      pull.number = n;
      pull.title = "Add hello";
      pull.is_pull = true;
      pull.head = "wendro/add-hello";
      pull.base = "main";
      pull.head_sha = kPushed;
      issues[n] = pull;
      // Moves the model's own counter past the number just taken, so that an issue or pull request
      // created later through the API does not land on it.
      m.next_number_["acme/widget"] = n + 1;
      return n;
    });
  }

  // Gathers the comments of the whole model, whatever issue they are on. A size of 1 therefore
  // also shows that nothing was posted elsewhere; a test that cares about the issue looks at the
  // comment's issue field itself.
  std::vector<std::string> comment_bodies() {
    return model->with([](GithubModel& m) {
      std::vector<std::string> out;
      for (const auto& [id, c] : m.comments_) out.push_back(c.body);
      return out;
    });
  }
  // The issue sync's state (its memory of repositories with Issues off) on a clock the test moves.
  void bind_sync() {
    ForgeSyncServices services;
    services.endpoints.github_api = fake.base();
    services.endpoints.github_web = fake.base();
    // The services keep a pointer to the fixture's clock, so the binding must end before the
    // fixture does; TearDown sees to that.
    services.clock = &clock;
    services.credentials = [base = fake.base()](Uuid) -> boost::asio::awaitable<Result<FactoryForgeCredential>> {
      co_return FactoryForgeCredential{FactoryForgeCredential::Forge::Github, base, std::string(kToken), {}, {}};
    };
    bind_forge_sync(*engine_, std::move(services));
    engine_->bind_forge_accounts([this] {
      return std::vector<FactoryEngine::ForgeAccount>{{FactoryEngine::ForgeAccount::Kind::Github, account, "gh", false, *node_, {"acme"}}};
    });
  }
  void TearDown() override {
    // Unbound while the engine still exists and before clock goes away. This also runs for tests
    // that never called bind_sync, and after one that has unbound the sync itself, so it has to
    // accept an engine with none bound.
    unbind_forge_sync(*engine_);
    EngineFixture::TearDown();
  }
  TestClock clock;

  // A run of a card filed on the board with no issue behind it.
  FactoryItem task_run(const FactoryCard& plain) {
    // Starts from issue_run and replaces what ties it to issue 1. Each call makes a new run id, so
    // one card can get several runs in a test.
    FactoryItem run = issue_run();
    run.id = Uuid::v4();
    run.card_id = plain.id;
    run.source.v = FactorySource::Task{plain.title, plain.body};
    return run;
  }
  // Counts requests received, not issues created: a POST that GitHub refuses counts as well.
  std::size_t issue_posts() const { return fake.count("POST", "/repos/acme/widget/issues"); }

  // An outcome of another kind, such as Blocked or End, gives a null pointer here and so false.
  static bool is(const StepOutcome& o, FactoryState state) {
    const auto* set = std::get_if<StepOutcome::SetState>(&o.v);
    return set && set->state == state;
  }
};

TEST_F(ForgeRunFixture, AQueuedRunClaimsItsIssueOnceAndLabelsIt) {
  FactoryItem run = issue_run();
  Internal internal;
  auto first = run_on_io(claim_item_issue(*engine_, run, internal));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_TRUE(is(*first, FactoryState::Setup));
  ASSERT_TRUE(internal.claim_comment_id);
  EXPECT_TRUE(internal.claim_held);
  auto bodies = comment_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_TRUE(bodies[0].starts_with("A Wendro factory on **node-a** is working on this issue."));
  // The HTML comment does not show on the rendered page but names the account, card and run that
  // hold the claim. The second pass below starts from an empty Internal and still ends with the
  // same comment id, so what it knows of the claim comes from the forge.
  EXPECT_TRUE(bodies[0].ends_with(fmt::format("<!-- wendro-factory-claim account={} card={} run={} state=active -->",
                                              account.to_string(), filed.id.to_string(), run.id.to_string())));
  EXPECT_EQ(model->with([](GithubModel& m) { return m.issues_["acme/widget"][1].labels; }),
            (std::vector<std::string>{"wendro-factory", "wendro: in progress"}));

  // A pass again (the step's save was lost): the claim is found, not posted again.
  Internal lost;
  auto again = run_on_io(claim_item_issue(*engine_, run, lost));
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(comment_bodies().size(), 1u);
  EXPECT_EQ(lost.claim_comment_id, internal.claim_comment_id);
}

TEST_F(ForgeRunFixture, ACardWithoutAnIssueGetsOneOpenedOnceThenClaimed) {
  bind_sync();
  FactoryCard plain = card(project, "Add goodbye");
  FactoryItem run = task_run(plain);
  // The run is stored before the claim because the claim also writes the new issue into the stored
  // run, which is loaded and compared further down.
  ASSERT_TRUE(save_item(*engine_, run, Internal{}));
  Internal internal;
  auto claimed = run_on_io(claim_item_issue(*engine_, run, internal));
  ASSERT_TRUE(claimed) << claimed.error().to_string();
  EXPECT_TRUE(is(*claimed, FactoryState::Setup));
  ASSERT_EQ(issue_posts(), 1u);
  const auto* opened = std::get_if<FactorySource::Issue>(&run.source.v);
  ASSERT_TRUE(opened);
  const std::uint64_t number = opened->number;
  // Issue 1 is the seeded one and belongs to another card, so any other number shows that a new
  // issue was opened for this card.
  EXPECT_NE(number, 1u);
  // The card and the stored run both keep the issue.
  auto stored_card = load_card(*engine_, plain.id);
  ASSERT_TRUE(stored_card && *stored_card);
  ASSERT_TRUE((*stored_card)->source);
  EXPECT_EQ((*stored_card)->source->v, (FactorySource{FactorySource::Issue{number}}.v));
  auto stored_run = load_item_bookkeeping(*engine_, run.id);
  ASSERT_TRUE(stored_run);
  EXPECT_EQ(stored_run->item.source.v, run.source.v);
  // The claim is on the new issue, which carries the "in progress" labels.
  auto on_issue = model->with([&](GithubModel& m) {
    std::size_t n = 0;
    // The comparison adds 0 or 1, so n counts the active claims on the new issue alone.
    for (const auto& [id, c] : m.comments_) n += c.issue == number && c.body.find("state=active") != std::string::npos;
    return n;
  });
  EXPECT_EQ(on_issue, 1u);
  EXPECT_TRUE(internal.claim_held);
  EXPECT_EQ(model->with([&](GithubModel& m) { return m.issues_["acme/widget"][number].labels; }),
            (std::vector<std::string>{"wendro-factory", "wendro: in progress"}));

  // A pass again from the stored run, its claim's id lost: no second issue, no second claim.
  Internal lost;
  // The stored run already has the issue as its source, so there is nothing left to open, and the
  // claim has to be found on that issue. Had the first pass not stored the source, this call would
  // open a second issue.
  auto again = run_on_io(claim_item_issue(*engine_, stored_run->item, lost));
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(issue_posts(), 1u);
  EXPECT_EQ(lost.claim_comment_id, internal.claim_comment_id);
}

TEST_F(ForgeRunFixture, IssuesTurnedOffAreNotAskedForAgainWithinAnHour) {
  bind_sync();
  model->with([](GithubModel& m) { return m.repos_["acme/widget"].issues_off = true; });
  FactoryCard plain = card(project, "Add goodbye");
  // Each call makes a new run with an empty Internal, so a refusal can only be remembered outside
  // the run. The three calls stand at 0, 3599 and 3600 seconds and the POST count goes 1, 1, 2:
  // the memory ends at exactly one hour. The refusal is no error, as the run moves on to Setup
  // each time.
  auto claim = [&] {
    FactoryItem run = task_run(plain);
    Internal internal;
    auto outcome = run_on_io(claim_item_issue(*engine_, run, internal));
    EXPECT_TRUE(outcome) << outcome.error().to_string();
    if (outcome) {
      EXPECT_TRUE(is(*outcome, FactoryState::Setup)) << "the run starts without a claim";
    }
    EXPECT_FALSE(internal.claim_comment_id);
  };
  claim();
  EXPECT_EQ(issue_posts(), 1u);
  clock.advance(std::chrono::seconds(3599));
  claim();
  EXPECT_EQ(issue_posts(), 1u) << "the 410 is remembered for an hour";
  clock.advance(std::chrono::seconds(1));
  claim();
  EXPECT_EQ(issue_posts(), 2u);
  // With no issue opened there is nothing to claim, so no comment appears, and the card below
  // keeps no source. That is what lets the third call try again.
  EXPECT_TRUE(comment_bodies().empty());
  auto stored_card = load_card(*engine_, plain.id);
  ASSERT_TRUE(stored_card && *stored_card);
  EXPECT_FALSE((*stored_card)->source);

  // Without the issue sync the issue cannot be opened: a clear error, nothing posted.
  unbind_forge_sync(*engine_);
  FactoryItem run = task_run(plain);
  Internal internal;
  // The clock has not moved since the refusal at 3600 seconds, yet the outcome is now an error and
  // not Setup: opening an issue goes through the sync's state, and that is gone.
  auto failed = run_on_io(claim_item_issue(*engine_, run, internal));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "the card's issue cannot be opened: this node runs no issue sync for its forge account");
  EXPECT_EQ(issue_posts(), 2u);
}

TEST_F(ForgeRunFixture, ARunThatEndsUnmergedReleasesItsClaimOnceWithHowItEnded) {
  struct Case {
    std::string name;
    StepOutcome outcome;  // none of these: the owner stops the run
    bool owner_stop;
    std::string reason;
  };
  // The reason in the released comment follows the way the run ended: a blocked run reads
  // "failed", one that ends by itself reads "stopped", and so does one the owner abandons.
  const Case cases[] = {
      {"blocked", StepOutcome{StepOutcome::Blocked{"Blocked: pick one", std::nullopt}}, false, "failed"},
      {"ended", StepOutcome{StepOutcome::End{FactoryColumn::Backlog, "nothing to do"}}, false, "stopped"},
      {"owner stop", StepOutcome{StepOutcome::Continue{}}, true, "stopped"},
  };
  bind_sync();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FactoryItem run = issue_run();
    // All cases share one fake forge and one issue. A new run id gives each its own claim comment,
    // and so its own PATCH path to count. The claim of the case before must be released by now, or
    // it would block this one.
    run.id = Uuid::v4();
    Internal internal;
    ASSERT_TRUE(run_on_io(claim_item_issue(*engine_, run, internal)));
    ASSERT_TRUE(internal.claim_comment_id);
    const std::uint64_t comment = *internal.claim_comment_id;
    run.state = FactoryState::Coding;
    ASSERT_TRUE(save_item(*engine_, run, internal));
    const std::string patch_path = fmt::format("/repos/acme/widget/issues/comments/{}", comment);
    // Called once after the release and again after a sync pass; the PATCH count must be 1 both
    // times, which shows that the pass sent no second edit. An ASSERT in here leaves only the
    // lambda, so the test goes on after it.
    auto released_once = [&] {
      auto stored = load_item_bookkeeping(*engine_, run.id);
      ASSERT_TRUE(stored);
      EXPECT_TRUE(stored->internal.claim_released);
      EXPECT_EQ(fake.count("PATCH", patch_path), 1u);
      const std::string body = model->with([&](GithubModel& m) { return m.comments_[comment].body; });
      EXPECT_NE(body.find(fmt::format("stopped working on this issue ({}).", c.reason)), std::string::npos) << body;
      EXPECT_NE(body.find("state=released -->"), std::string::npos) << body;
    };
    auto sync_pass = [&] {
      int budget = kIssueSyncBudget;
      auto synced = run_on_io(sync_project_issues(*engine_, project, account, "acme/widget", budget));
      ASSERT_TRUE(synced) << synced.error().to_string();
    };

    if (c.owner_stop) {
      // Abandoning only stores the new state. The forge is not called from here, which the count
      // of 0 below checks; release_stopped_claims does that part.
      auto stopped = with_item_guard(*engine_, project.id, run.id, FactoryItemActionKind::Abandon, std::nullopt);
      ASSERT_TRUE(stopped) << stopped.error().to_string();
      // Released by the forge sync step the stop wakes, before any issue sync pass, which then
      // leaves it alone.
      EXPECT_EQ(fake.count("PATCH", patch_path), 0u);
      run_on_io(release_stopped_claims(*engine_));
      released_once();
      sync_pass();
      released_once();
    } else {
      ASSERT_TRUE(engine_->try_mark_inflight(run.id));
      const StepOutcome outcome = c.outcome;
      // The step's work is replaced by a body that just returns the case's outcome, so what is
      // under test is how run_step_task stores the ended run and releases its claim.
      run_on_io(run_step_task(engine_, run.id, [outcome](const FactoryEngine&, FactoryItem&, Internal&)
                                                   -> boost::asio::awaitable<Result<StepOutcome>> { co_return outcome; }));
      released_once();  // as the step stores the ended run
      sync_pass();      // which a later issue sync pass then leaves alone
      released_once();
    }
  }
}

TEST_F(ForgeRunFixture, AStopsReleaseTheForgeDidNotTakeIsLeftToTheIssueSync) {
  bind_sync();
  FactoryItem run = issue_run();
  Internal internal;
  ASSERT_TRUE(run_on_io(claim_item_issue(*engine_, run, internal)));
  run.state = FactoryState::Coding;
  ASSERT_TRUE(save_item(*engine_, run, internal));
  const std::string patch_path = fmt::format("/repos/acme/widget/issues/comments/{}", *internal.claim_comment_id);
  ASSERT_TRUE(with_item_guard(*engine_, project.id, run.id, FactoryItemActionKind::Abandon, std::nullopt));
  // The outage starts after the stop is stored, so it meets only the release. The owner's stop
  // stands whether or not the forge can be told: the run is Abandoned below while claim_released
  // is still false.
  outage.start(std::chrono::seconds(60));
  run_on_io(release_stopped_claims(*engine_));
  outage.end();
  auto stored = load_item_bookkeeping(*engine_, run.id);
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->internal.claim_released);
  EXPECT_EQ(stored->item.state, FactoryState::Abandoned);
  // Not asked again by the next forge sync step; the pass releases it once.
  const std::size_t tried = fake.count("PATCH", patch_path);
  // The count so far serves as the base, as the test does not fix how many attempts the outage
  // saw. A second forge sync step must add none to it, and the issue sync pass exactly one.
  run_on_io(release_stopped_claims(*engine_));
  EXPECT_EQ(fake.count("PATCH", patch_path), tried);
  int budget = kIssueSyncBudget;
  ASSERT_TRUE(run_on_io(sync_project_issues(*engine_, project, account, "acme/widget", budget)));
  EXPECT_EQ(fake.count("PATCH", patch_path), tried + 1);
  EXPECT_NE(comment_bodies().at(0).find("stopped working on this issue (stopped)."), std::string::npos);
  stored = load_item_bookkeeping(*engine_, run.id);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->internal.claim_released);
}

// Two openers race for one card: a sync pass on its own thread and the run's claim on the test's
// thread. Whichever comes second has to wait for the first one's issue or find it, so the forge
// must see a single POST and the run must end up on that same issue.
TEST_F(ForgeRunFixture, TheIssueSyncAndARunsClaimOpenOneIssueForACard) {
  bind_sync();
  FactoryCard plain = card(project, "Add goodbye");
  FactoryItem run = task_run(plain);
  ASSERT_TRUE(save_item(*engine_, run, Internal{}));
  // The first issue POST for the card is held back a while, so the second opener reads the card
  // while the first one's issue is not stored on it yet.
  std::mutex m;
  std::condition_variable cv;
  bool posting = false;
  // Matches only the creation of this card's issue; comment posts and the requests for other cards
  // pass without being held.
  auto goodbye = [](const fake_forge::Received& r) {
    return r.method == "POST" && r.path == "/repos/acme/widget/issues" && r.body.find("Add goodbye") != std::string::npos;
  };
  before_answer = [&](const fake_forge::Received& r) {
    if (!goodbye(r)) return;
    {
      // posting is shared by the fake's thread and the test's, so it is read and set under the
      // mutex. The lock ends before the sleep: holding it for the 400 milliseconds would keep the
      // test's thread from waking inside the window it needs.
      std::lock_guard hold(m);
      // Only the first matching request is held. A second one would go straight through and be
      // counted below.
      if (posting) return;
      posting = true;
    }
    cv.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  };
  std::thread pass([&] {
    int budget = kIssueSyncBudget;
    auto synced = run_on_io(sync_project_issues(*engine_, project, account, "acme/widget", budget));
    EXPECT_TRUE(synced) << synced.error().to_string();
  });
  bool seen = false;
  {
    std::unique_lock hold(m);
    // The predicate covers a notification sent before the wait began. The time limit turns a pass
    // that never posts into a failed test instead of a hang.
    seen = cv.wait_for(hold, std::chrono::seconds(20), [&] { return posting; });
  }
  if (!seen) {
    // The thread is joined before FAIL returns from the test, since destroying a joinable
    // std::thread ends the whole process. For the same reason the join below comes before the
    // ASSERT on the claim.
    pass.join();
    for (const auto& r : fake.received()) ADD_FAILURE() << r.method << " " << r.target << " " << r.body;
    FAIL() << "the issue sync opened no issue for the card";
  }
  Internal internal;
  // At this point the forge has the first POST but has held back its answer, so the pass cannot
  // have stored the issue on the card yet.
  auto claimed = run_on_io(claim_item_issue(*engine_, run, internal));
  pass.join();
  ASSERT_TRUE(claimed) << claimed.error().to_string();

  std::size_t posts = 0;
  for (const auto& r : fake.received()) posts += goodbye(r);
  EXPECT_EQ(posts, 1u);
  auto stored = load_card(*engine_, plain.id);
  ASSERT_TRUE(stored && *stored && (*stored)->source);
  const auto* issue = std::get_if<FactorySource::Issue>(&(*stored)->source->v);
  ASSERT_TRUE(issue);
  // The run works and claims the issue the pass opened.
  EXPECT_EQ(run.source.v, (FactorySource{FactorySource::Issue{issue->number}}.v));
  ASSERT_TRUE(internal.claim_comment_id);
  EXPECT_EQ(model->with([&](GithubModel& mm) { return mm.comments_[*internal.claim_comment_id].issue; }), issue->number);
}

TEST_F(ForgeRunFixture, AnotherFactorysEarlierClaimBlocksTheRun) {
  const ClaimIds other{Uuid::v4(), Uuid::v4(), Uuid::v4()};
  model->with([&](GithubModel& m) {
    // The other factory's claim is already on issue 1 when the run arrives, under ids that match
    // nothing of this run. The earlier claim wins, so the run has to give way and be blocked.
    m.comments_[10] = fake_forge::GhComment{10, 1, factory_claim_comment("node-b", other)};
    return 0;
  });
  FactoryItem run = issue_run();
  Internal internal;
  auto outcome = run_on_io(claim_item_issue(*engine_, run, internal));
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  const auto* blocked = std::get_if<StepOutcome::Blocked>(&outcome->v);
  ASSERT_TRUE(blocked);
  EXPECT_TRUE(blocked->reason.starts_with("Issue #1 is being worked on by another Wendro factory (")) << blocked->reason;
  EXPECT_TRUE(blocked->reason.ends_with("). Move the card back to Ready once that work ends."));
  EXPECT_EQ(comment_bodies().size(), 1u) << "the run's own claim is deleted";
  EXPECT_FALSE(internal.claim_comment_id);
  // No comment id is kept and the claim counts as released, so a later release has nothing to
  // edit.
  EXPECT_TRUE(internal.claim_released);
}

TEST_F(ForgeRunFixture, OnlyALinkedBoardsIssueIsClaimed) {
  link_board(false);
  FactoryItem run = issue_run();
  Internal internal;
  auto outcome = run_on_io(claim_item_issue(*engine_, run, internal));
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_TRUE(is(*outcome, FactoryState::Setup));
  // Without a link the run moves on to Setup without sending the forge a single request, not even
  // to look for claims.
  EXPECT_TRUE(fake.received().empty());
}

TEST_F(ForgeRunFixture, AClaimThroughAnOutageIsPostedOnce) {
  FactoryItem run = issue_run();
  Internal internal;
  outage.start(std::chrono::seconds(60));
  auto failed = run_on_io(claim_item_issue(*engine_, run, internal));
  ASSERT_FALSE(failed);
  // The error must be classed as transient, as that marks the claim as worth another try. The same
  // run and Internal then go through the second call, so the failed one must not leave them in a
  // state that skips the claim.
  EXPECT_TRUE(is_transient_error(failed.error())) << failed.error().to_string();
  outage.end();
  auto claimed = run_on_io(claim_item_issue(*engine_, run, internal));
  ASSERT_TRUE(claimed) << claimed.error().to_string();
  EXPECT_EQ(comment_bodies().size(), 1u);
}

TEST_F(ForgeRunFixture, TheCiVerdictTrustsOnlyAFreshRedSnapshot) {
  FactoryItem run = issue_run();
  // The pull request is written straight into the model, not through the API. The check further
  // down that the fake received nothing therefore speaks for ci_verdict alone.
  const std::uint64_t pull = open_pull();
  Internal internal;
  internal.ci_since = Timestamp::now();
  const FactoryForgeCredential credential{FactoryForgeCredential::Forge::Github, fake.base(), std::string(kToken), {}, {}};
  auto access = engine_->run_forge_access();
  auto verdict = [&] { return run_on_io(ci_verdict(*access, run, internal, credential, kPushed, pull, Timestamp::now())); };

  // The previous head's red CI: waiting, GitHub not asked.
  const auto listing = [&](std::string head) {
    GithubSnapshot shown;
    shown.pulls.push_back(GithubPull{.repo = "acme/widget", .number = pull, .head_sha = std::move(head), .checks = GithubChecks::Failure});
    return shown;
  };
  snapshot = listing(std::string(40, 'c'));
  EXPECT_EQ(verdict().verdict, CiVerdict::Waiting);
  EXPECT_TRUE(fake.received().empty());
  // Red for the pushed head is confirmed with GitHub, which now says it passed.
  model->add_run("acme/widget", kPushed, "ci", {GhJob{0, "test", "success", ""}});
  snapshot = listing(std::string(kPushed));
  // The snapshot still says Failure for this head, but GitHub's own answer decides. A red snapshot
  // is thus a reason to ask, not a verdict, which keeps an outdated one from sending the run into
  // a fix.
  EXPECT_EQ(verdict().verdict, CiVerdict::Done);
  EXPECT_FALSE(fake.received().empty());
  // A forge that cannot be reached gives the error, not a verdict.
  outage.start(std::chrono::seconds(60));
  // The snapshot is still red for the pushed head, so GitHub has to be asked again, and the outage
  // stops that.
  auto down = verdict();
  EXPECT_EQ(down.verdict, CiVerdict::Unknown);
  EXPECT_TRUE(down.error);
}

TEST_F(ForgeRunFixture, AFixTurnThatChangedNothingGivesUpOnlyWhileCiIsRed) {
  FactoryItem run = issue_run();
  run.pull_number = open_pull();
  Internal internal;
  internal.pushed_sha = kPushed;
  internal.ci_since = Timestamp::now();
  model->add_run("acme/widget", kPushed, "ci", {GhJob{0, "test", "failure", "boom"}});
  // The answer is about pushed_sha, for which the model holds one failed job. The second half
  // swaps it for a passed job and expects false for the same head.
  auto red = run_on_io(pushed_ci_red(*engine_, run, internal));
  ASSERT_TRUE(red) << red.error().to_string();
  EXPECT_TRUE(*red);
  // The red run is removed so that it does not stand beside the green one for the same commit.
  // clear() returns nothing, so the comma gives the callback a value to return.
  model->with([](GithubModel& m) { return m.runs_["acme/widget"].clear(), 0; });
  model->add_run("acme/widget", kPushed, "ci", {GhJob{0, "test", "success", ""}});
  red = run_on_io(pushed_ci_red(*engine_, run, internal));
  ASSERT_TRUE(red) << red.error().to_string();
  EXPECT_FALSE(*red);
}

TEST_F(ForgeRunFixture, AnApprovedRunMergesAtThePushedHeadAndReleasesItsClaim) {
  FactoryItem run = issue_run();
  Internal internal;
  // Claims for real first, so that the merge has a comment to edit; the last checks read that
  // comment.
  ASSERT_TRUE(run_on_io(claim_item_issue(*engine_, run, internal)));
  run.pull_number = open_pull();
  run.state = FactoryState::ReviewWait;
  internal.pushed_sha = kPushed;
  internal.default_branch = "main";

  // Not approved: the open request is only followed.
  auto waiting = run_on_io(review_wait_item(*engine_, run, internal));
  ASSERT_TRUE(waiting) << waiting.error().to_string();
  EXPECT_TRUE(std::holds_alternative<StepOutcome::Continue>(waiting->v));
  EXPECT_TRUE(model->with([](GithubModel& m) { return m.merges_.empty(); }));

  // Approval is the only thing that changes between the two calls, so it alone makes the
  // difference between following the pull request and merging it.
  run.approved_at = Timestamp::now();
  auto merged = run_on_io(review_wait_item(*engine_, run, internal));
  ASSERT_TRUE(merged) << merged.error().to_string();
  // The forge answers the merge at once: merged now, or on the next pass.
  if (!is(*merged, FactoryState::Merged)) {
    merged = run_on_io(review_wait_item(*engine_, run, internal));
    ASSERT_TRUE(merged) << merged.error().to_string();
  }
  EXPECT_TRUE(is(*merged, FactoryState::Merged));
  auto calls = model->with([](GithubModel& m) { return m.merges_; });
  ASSERT_EQ(calls.size(), 1u);
  // The merge request names the commit it is meant for. GitHub refuses such a merge once the
  // branch has moved on, so commits nobody approved cannot slip in.
  EXPECT_EQ(calls[0].sha, kPushed);
  EXPECT_TRUE(internal.claim_released);
  EXPECT_TRUE(comment_bodies().at(0).starts_with("The Wendro factory on **node-a** stopped working on this issue (merged)."));
}

TEST_F(ForgeRunFixture, AMergeIsRecordedWithItsTimeCommitAndFilesAndClosesTheIssue) {
  FactoryItem run = issue_run();
  run.id = Uuid::parse("33333333-3333-4333-8333-333333333328").value();  // its last byte, 40, is sampled
  run.risk = FactoryRisk{};
  // Tier T1 together with a last id byte of 0x28, which is 40 and a multiple of 20, puts this run
  // in the audit sample. That is why the audit field is expected to be Pending further down.
  run.risk->tier = FactoryTier::T1;
  run.pull_number = open_pull();
  Internal internal;
  internal.pushed_sha = kPushed;
  model->with([&](GithubModel& m) {
    auto& pull = m.issues_["acme/widget"][*run.pull_number];
    pull.open = false;
    pull.merged = true;
    pull.merge_commit_sha = std::string(40, 'e');
    pull.files = {"src/hello.c", "README.md"};
    return 0;
  });
  const std::string pull_path = fmt::format("/repos/acme/widget/pulls/{}", *run.pull_number);

  // While the published snapshot still lists the pull request it counts as open.
  GithubSnapshot listed;
  // The model already has the pull request as merged while the snapshot still lists it. The
  // listing wins: the step returns Continue and does not fetch the changed files, which the count
  // of 0 checks.
  listed.pulls.push_back(GithubPull{.repo = "acme/widget", .number = *run.pull_number, .head_sha = std::string(kPushed), .checks = GithubChecks::Success});
  snapshot = listed;
  auto early = run_on_io(follow_item_pull(*engine_, run, internal));
  ASSERT_TRUE(early) << early.error().to_string();
  EXPECT_TRUE(std::holds_alternative<StepOutcome::Continue>(early->v));
  EXPECT_EQ(fake.count("GET", pull_path + "/files"), 0u);

  snapshot.reset();
  auto merged = run_on_io(follow_item_pull(*engine_, run, internal));
  ASSERT_TRUE(merged) << merged.error().to_string();
  EXPECT_TRUE(is(*merged, FactoryState::Merged));
  // The time is the one the forge reports for the merge, not the moment at which the run noticed
  // it.
  EXPECT_EQ(run.merged_at, Timestamp::parse_rfc3339("2026-01-03T00:00:00Z").value());
  EXPECT_EQ(run.audit, FactoryAudit::Pending);
  EXPECT_EQ(internal.merged_files, (std::vector<std::string>{"src/hello.c", "README.md"}));
  EXPECT_EQ(internal.merge_sha, std::string(40, 'e'));
  const auto bodies = comment_bodies();
  EXPECT_NE(std::find(bodies.begin(), bodies.end(), fmt::format("Resolved by #{}, merged by the Wendro factory.", *run.pull_number)),
            bodies.end());
  EXPECT_FALSE(model->with([](GithubModel& m) { return m.issues_["acme/widget"][1].open; }));
}

TEST(MergeAudit, OneInTwentyLowRiskMergesIsSampled) {
  struct Case {
    std::optional<FactoryTier> tier;
    const char* id;
    bool sampled;
  };
  // The last byte of the id picks the sample: 0x28 is 40 and 0x00 is 0, both multiples of 20,
  // while 0x29 is 41 and falls outside. The tier must be low as well, so T2 is left out with the
  // same byte 40, and so is a run with no risk at all.
  const Case cases[] = {
      {FactoryTier::T1, "33333333-3333-4333-8333-333333333328", true},
      {FactoryTier::T0, "33333333-3333-4333-8333-333333333300", true},
      {FactoryTier::T2, "33333333-3333-4333-8333-333333333328", false},
      {FactoryTier::T1, "33333333-3333-4333-8333-333333333329", false},
      {std::nullopt, "33333333-3333-4333-8333-333333333328", false},
  };
  for (const auto& c : cases) {
    FactoryItem item;
    item.id = Uuid::parse(c.id).value();
    if (c.tier) {
      item.risk = FactoryRisk{};
      item.risk->tier = *c.tier;
    }
    EXPECT_EQ(sampled_for_audit(item), c.sampled) << c.id;
  }
}

TEST_F(ForgeRunFixture, APullRequestClosedWithoutAMergeEndsTheRun) {
  FactoryItem run = issue_run();
  run.pull_number = open_pull();
  Internal internal;
  internal.pushed_sha = kPushed;
  // Only open is cleared and merged is not set, which is what tells a pull request that was turned
  // down from one that was merged. The card then goes back to Backlog.
  model->with([&](GithubModel& m) { return m.issues_["acme/widget"][*run.pull_number].open = false; });
  auto ended = run_on_io(review_wait_item(*engine_, run, internal));
  ASSERT_TRUE(ended) << ended.error().to_string();
  const auto* end = std::get_if<StepOutcome::End>(&ended->v);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->column, FactoryColumn::Backlog);
}

TEST_F(ForgeRunFixture, ARunStartRefusesWhatCannotRun) {
  // The run's OS account is missing on this node (none of the test accounts is the default).
  if (!node_account("wendro-factory")) {
    // Tried only where the account is absent, as a node that has it would get past this refusal.
    // The project names no run user, so the default account is the one that is missed.
    FactoryItem run = issue_run();
    Internal internal;
    auto blocked = run_on_io(start_item(*engine_, run, internal));
    ASSERT_TRUE(blocked) << blocked.error().to_string();
    const auto* b = std::get_if<StepOutcome::Blocked>(&blocked->v);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->reason,
              "needs setup: create the OS user 'wendro-factory' (a regular account with a shell and no git or GitHub credentials) on "
              "this node");
    EXPECT_TRUE(fake.received().empty()) << "nothing is cloned";
  }
  // A folder project's card from a forge issue or a red CI report.
  FactoryProject folder = saved(folder_project("folder"));
  FactoryCard c = card(folder, "x");
  // These come back as errors and not as Blocked, unlike the missing account above: a folder
  // project has no forge, so no setup on the node could make such a source runnable.
  for (const auto& [source, text] : {std::pair{FactorySource{FactorySource::Issue{1}}, "a folder project's card cannot come from a forge issue"},
                                     std::pair{FactorySource{FactorySource::RedCi{}}, "a folder project has no CI to fix"}}) {
    FactoryItem run;
    run.id = Uuid::v4();
    run.project_id = folder.id;
    run.card_id = c.id;
    run.source = source;
    Internal internal;
    auto failed = run_on_io(start_item(*engine_, run, internal));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), text);
  }
}

TEST_F(ForgeRunFixture, ATaskCardRunAsAnotherFactoryAccountHasItsImagesCopiedForIt) {
  const std::string run_as = "wendro-factory-test";
  auto account_of_run = platform::lookup_account(run_as);
  // Only root can hand a file to another user, and the owner checked at the end is that account's
  // uid.
  if (::geteuid() != 0 || !account_of_run) GTEST_SKIP() << "needs root and the OS account " << run_as;
  const fs::path store = dir_.path() / "attachments" / ("factory-" + project.id.to_string());
  const fs::path shot = store / "u" / "shot.png";
  fs::create_directories(shot.parent_path());
  std::ofstream(shot) << "PNG!";
  FactoryCard plain = card(project, "Add goodbye");
  plain.run_as_user = run_as;
  ASSERT_TRUE(store_card(*engine_, plain));
  FactoryItem run = task_run(plain);
  // The picture is referred to by its absolute path in the run's text; the copy depends on finding
  // that path there.
  run.source.v = FactorySource::Task{plain.title, "Like this: ![a](" + shot.string() + ")"};
  Internal internal;
  // The start goes on to the forge's git side, which this fake does not serve; the copy is made
  // before that.
  (void)run_on_io(start_item(*engine_, run, internal));
  std::vector<fs::path> copies;
  // Takes each regular file under the store except the original, so the test does not depend on
  // where the copy is put. Exactly one must turn up.
  for (const auto& e : fs::recursive_directory_iterator(store))
    if (e.is_regular_file() && e.path() != shot) copies.push_back(e.path());
  ASSERT_EQ(copies.size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(copies[0].c_str(), &st), 0);
  // The copy belongs to the run's account, which can then read it; its file name stays that of the
  // original.
  EXPECT_EQ(st.st_uid, account_of_run->uid);
  EXPECT_EQ(copies[0].filename(), "shot.png");
}

TEST(CardRunUser, TheCardsFactoryAccountWins) {
  FactoryProject project;
  project.runner.run_as_user = "wendro-factory-qa";
  // The card's own account is tried first, with the spaces around it cut off.
  EXPECT_EQ(card_run_user(project, std::string(" wendro-factory-x ")), "wendro-factory-x");
  // A name that is not a factory account is passed over, on the card and on the project alike:
  // "alice" gives way to the project's account, and with "bob" on the project as well only the
  // default is left.
  EXPECT_EQ(card_run_user(project, std::string("alice")), "wendro-factory-qa");  // not a factory account
  EXPECT_EQ(card_run_user(project, std::nullopt), "wendro-factory-qa");
  project.runner.run_as_user = "bob";
  EXPECT_EQ(card_run_user(project, std::nullopt), "wendro-factory");
  // A name with the "[bot]" ending of a GitHub app gets GitHub's noreply form. "factory-bot" has
  // no such ending and is treated like no name at all: both get the fixed author address.
  EXPECT_EQ(run_author_email(std::string_view("wendro-app[bot]")), "wendro-app[bot]@users.noreply.github.com");
  EXPECT_EQ(run_author_email(std::string_view("factory-bot")), "factory@wendro.invalid");
  EXPECT_EQ(run_author_email(std::nullopt), "factory@wendro.invalid");
}

}  // namespace
}  // namespace wendro::factory
