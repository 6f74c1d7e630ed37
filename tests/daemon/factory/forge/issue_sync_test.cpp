// The board sync and the issue sync pass against the loopback GitHub: issues filed as cards with
// their labels, closed issues moving their cards, a card's column mirrored onto its issue, ended
// runs' claims released once, the 410 rule, the change budget, an outage that loses nothing and
// an issue listing that never ends.

#include <set>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>

#include "daemon/factory/cards/holds.hpp"
#include "daemon/factory/company/org/company_repo.hpp"
#include "daemon/factory/forge/forge_handle.hpp"
#include "daemon/factory/intake/intake.hpp"
#include "daemon/factory/journal/card_history.hpp"
#include "daemon/factory/journal/entries.hpp"
#include "daemon/factory/intake/repo_project.hpp"
#include "daemon/factory/issue_sync/board_sync.hpp"
#include "daemon/factory/issue_sync/claims.hpp"
#include "daemon/factory/issue_sync/hub.hpp"
#include "daemon/factory/issue_sync/pass.hpp"
#include "daemon/factory/runs/items.hpp"
#include "daemon/forge/github/api/issues.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"
#include "tests/fixtures/fake_forge/github_routes.hpp"
#include "tests/fixtures/forge_fakes/git_http.hpp"
#include "util/base64.hpp"
#include "util/clock.hpp"

namespace wendro::factory {
namespace {

using fake_forge::GithubModel;

// Runs the sync and intake passes on a test engine against a loopback GitHub whose state lives in
// GithubModel. A test changes the model or a stored card, moves the clock, runs a pass and then
// checks the stored cards, the model and how many requests were made. The board sync and the issue
// pass are spaced by the clock, so a repeat without moving it far enough asks nothing. Intake
// builds on the IssueSync fixture and adds served git repositories, from which the intake pass
// reads each repository's rules.
constexpr std::string_view kToken = "t0k3n";
constexpr std::string_view kRepo = "acme/widget";
constexpr std::string_view kIssuesPath = "/repos/acme/widget/issues";

// The address is taken by value so that the coroutine owns its copy while it is suspended.
boost::asio::awaitable<Result<FactoryForgeCredential>> credential_of(std::string base) {
  co_return FactoryForgeCredential{FactoryForgeCredential::Forge::Github, std::move(base), std::string(kToken), {}};
}

// Sets up one project whose source is acme/widget, with the seeded issue 1, "Add hello". It stores
// no board: each test calls main_board first, as the link given there decides what is synced.
class IssueSync : public testing::EngineFixture {
 protected:
  forge_fakes::FakeForge fake;
  fake_forge::Outage outage;
  std::unique_ptr<GithubModel> model;
  TestClock clock;
  Uuid account = Uuid::v4();
  FactoryProject project;
  // Only the snapshot_issues service hands this out. The board sync lists issues over HTTP
  // instead, so a test of the intake fills this and a test of the board sync changes the model.
  std::vector<GithubIssue> snapshot;  // the account's published forge snapshot
  // Asked before the model: a test's own answer to some requests.
  std::function<std::optional<forge_fakes::Reply>(const forge_fakes::Received&)> front;
  // Counts the waits the code asks for; no time passes, neither real nor on the clock.
  int pauses = 0;

  void SetUp() override {
    EngineFixture::SetUp();
    outage.install(fake);
    // `front` is looked up at each request, so a test can set it long after SetUp. Where it
    // returns nullopt the request goes on to the model.
    fake.handle([this](const forge_fakes::Received& r) { return front ? front(r) : std::nullopt; });
    model = std::make_unique<GithubModel>(fake, std::string(kToken));
    model->seed_widget();
    engine_->bind_forge_accounts([this] {
      return std::vector<FactoryEngine::ForgeAccount>{{FactoryEngine::ForgeAccount::Kind::Github, account, "gh", false, *node_, {"acme"}}};
    });
    ForgeSyncServices services;
    services.endpoints.github_api = fake.base();
    services.endpoints.github_web = fake.base();
    // Time stands still unless a test advances it, which lets the spacing checks hit a limit to
    // the second.
    services.clock = &clock;
    services.credentials = [base = fake.base()](Uuid) { return credential_of(base); };
    services.list_repo_issues = [this](const Uuid&, const std::string& repo) -> Result<RepoIssueListing> {
      auto c = client();
      auto listed = forge::read_open_issues(c, repo);
      if (!listed) return std::unexpected(listed.error().error());
      RepoIssueListing out;
      // Whether the listing was cut has to be passed on: an issue missing from a full listing is
      // closed, while one missing from a cut listing may merely lie further back.
      out.truncated = listed->second;
      for (auto& e : listed->first) out.issues.push_back({e.issue.number, e.issue.title, e.body, e.issue.labels, 0, 0});
      return out;
    };
    services.snapshot_issues = [this](const Uuid&) { return std::optional(snapshot); };
    services.blocking_credentials = [base = fake.base()](const Uuid&) -> Result<FactoryForgeCredential> {
      return FactoryForgeCredential{FactoryForgeCredential::Forge::Github, base, std::string(kToken), {}};
    };
    services.pause = [this](std::chrono::milliseconds) { ++pauses; };
    bind_forge_sync(*engine_, std::move(services));
    project = folder_project("widget");
    // The project is made as a folder project and then given the forge source, which is what ties
    // it to the account and the repository.
    project.source.v = FactoryProjectSource::Forge{account, std::string(kRepo)};
    ASSERT_TRUE(store_project(*engine_, project));
  }

  // The bound services capture this fixture and point at its clock, so they are taken off the
  // engine while both still exist.
  void TearDown() override { unbind_forge_sync(*engine_); }

  forge::GithubClient client() {
    forge::ForgeEndpoints e;
    e.github_api = fake.base();
    return forge::github_http_client(e, std::string(kToken));
  }

  void main_board(std::optional<FactoryIssueLink> link) {
    // The Main board shares its id with the project, which is why tests load it with the project's
    // id.
    FactoryProjectBoard board{project.id, project.id, "Main", std::move(link), false, {}, {}};
    ASSERT_TRUE(store_board(*engine_, board));
  }
  FactoryIssueLink link(bool auto_import) const { return FactoryIssueLink{account, std::string(kRepo), auto_import, std::nullopt}; }

  // Runs one pass to its end on a context of its own, so all its writes are done on return. get()
  // rethrows what the coroutine threw, which would otherwise be lost.
  void sync_issue_pass() {
    boost::asio::io_context io;
    auto f = boost::asio::co_spawn(io, sync_issues(*engine_), boost::asio::use_future);
    io.run();
    f.get();
  }

  std::vector<FactoryCard> cards() {
    auto all = load_cards(*engine_);
    // ASSERT_TRUE needs a function returning void, so a failed load is recorded here and the test
    // goes on with no cards.
    EXPECT_TRUE(all);
    return all.value_or(std::vector<FactoryCard>{});
  }
  std::vector<std::string> issue_labels(std::uint64_t number) {
    return model->with([&](GithubModel& m) { return m.issues_["acme/widget"][number].labels; });
  }
  // Replaces all labels of the issue, and opens it again unless told otherwise.
  void set_issue(std::uint64_t number, std::vector<std::string> labels, bool open = true) {
    model->with([&](GithubModel& m) {
      auto& issue = m.issues_["acme/widget"][number];
      issue.labels = std::move(labels);
      issue.open = open;
      return 0;
    });
  }
};

// Gives none both for a card without a source and for one whose source is not an issue.
std::optional<std::uint64_t> issue_of(const FactoryCard& card) {
  if (!card.source) return std::nullopt;
  const auto* issue = std::get_if<FactorySource::Issue>(&card.source->v);
  return issue ? std::optional(issue->number) : std::nullopt;
}

TEST_F(IssueSync, AnIssueBecomesACardWithItsLabelsAndTheCardFollowsThem) {
  main_board(link(true));
  set_issue(1, {"bug", "wendro-factory", "docs"});
  sync_boards(*engine_);
  auto filed = cards();
  ASSERT_EQ(filed.size(), 1u);
  EXPECT_EQ(filed[0].title, "#1 Add hello");
  // "wendro-factory" is the sync's own label and stays off the card.
  EXPECT_EQ(filed[0].labels, (std::vector<std::string>{"bug", "docs"}));
  EXPECT_EQ(issue_of(filed[0]), 1u);
  EXPECT_EQ(fake.count("GET", kIssuesPath), 1u);

  // The owner drops "docs" from the card and adds "mine"; the issue gains "urgent".
  FactoryCard edited = filed[0];
  // Labels are merged against those last seen on the issue, {bug, docs}. Of the issue's new list
  // only "urgent" is an addition, so it joins the card's {bug, mine}. "docs" is not new there, so
  // the owner's removal stands, and "wendro: ready" is a status label that never becomes a card
  // label.
  edited.labels = {"bug", "mine"};
  ASSERT_TRUE(store_card(*engine_, edited));
  set_issue(1, {"bug", "docs", "urgent", "wendro: ready"});
  // 599 s and then one more second land exactly on the 600 s limit, so the limit itself already
  // counts as due.
  clock.advance(std::chrono::seconds(599));
  sync_boards(*engine_);
  EXPECT_EQ(fake.count("GET", kIssuesPath), 1u) << "a board is synced at most every 600 s";
  clock.advance(std::chrono::seconds(1));
  sync_boards(*engine_);
  EXPECT_EQ(fake.count("GET", kIssuesPath), 2u);
  auto after = cards();
  ASSERT_EQ(after.size(), 1u) << "the issue already has its card";
  EXPECT_EQ(after[0].labels, (std::vector<std::string>{"bug", "mine", "urgent"}));
}

TEST_F(IssueSync, AClosedIssueMovesItsCardToDoneButNeverAClaimedOne) {
  main_board(link(true));
  const std::uint64_t second = model->add_issue("acme/widget", "Add goodbye", "");
  sync_boards(*engine_);
  auto filed = cards();
  ASSERT_EQ(filed.size(), 2u);
  for (auto& card : filed)
    if (issue_of(card) == second) {
      // The claim is the only thing that sets the second card apart; both issues are closed below.
      card.claimed_by = *node_;
      ASSERT_TRUE(store_card(*engine_, card));
    }
  set_issue(1, {}, false);
  set_issue(second, {}, false);
  clock.advance(kBoardSyncSpacing);
  sync_boards(*engine_);
  for (const auto& card : cards()) {
    if (issue_of(card) == 1u) {
      EXPECT_EQ(card.column, FactoryColumn::Done);
      EXPECT_EQ(card.note, "Issue #1 was closed on GitHub.");
    } else {
      EXPECT_NE(card.column, FactoryColumn::Done) << "a claimed card stays where its run has it";
    }
  }
}

TEST_F(IssueSync, AListingWithoutEndIsCutOffAndMovesNoCard) {
  main_board(link(false));
  sync_boards(*engine_);  // nothing to import: the link does not ask
  // Once a card tracks an issue the board needs the listing even though importing is off, because
  // only the listing can show that the issue was closed.
  FactoryCard tracked = card(project, "#1 Add hello", FactoryColumn::Ready);
  tracked.source = FactorySource{FactorySource::Issue{1}};
  ASSERT_TRUE(store_card(*engine_, tracked));
  // The listing now has no last page, so only the reader's own cap stops it, and the result is
  // marked as truncated.
  model->with([](GithubModel& m) { return m.repos_["acme/widget"].endless_issue_pages = true; });
  clock.advance(kBoardSyncSpacing);
  const auto before = fake.count("GET", kIssuesPath);
  sync_boards(*engine_);
  EXPECT_EQ(fake.count("GET", kIssuesPath) - before, 5u) << "at most five pages are read";
  EXPECT_EQ(stored(tracked.id).column, FactoryColumn::Ready) << "issue #1 may lie beyond the cut";
}

TEST_F(IssueSync, TheMainBoardIsLinkedAndACardsColumnIsMirroredOntoItsIssue) {
  main_board(std::nullopt);
  FactoryCard fresh = card(project, "Add a greeting", FactoryColumn::Ready);
  // This card is there for the POST count below: were done cards given issues, the count would be
  // 2.
  card(project, "Finished before the link", FactoryColumn::Done);
  sync_issue_pass();

  auto board = load_board(*engine_, project.id);
  ASSERT_TRUE(board && *board && (*board)->link);
  // The pass linked the board by itself from the project's forge source, with importing on.
  EXPECT_EQ(*(*board)->link, link(true));
  // The new issue's number is stored back as the card's source. Without that the next pass would
  // open a second issue for the same card.
  const auto number = issue_of(stored(fresh.id));
  ASSERT_TRUE(number) << "the Ready card got an issue";
  EXPECT_EQ(issue_labels(*number), (std::vector<std::string>{"wendro-factory", "wendro: ready"}));
  EXPECT_EQ(fake.count("POST", kIssuesPath), 1u) << "a done card gets no issue";

  FactoryCard moved = stored(fresh.id);
  moved.column = FactoryColumn::Done;
  ASSERT_TRUE(store_card(*engine_, moved));
  // 59 s leaves the pass one second short of its 60 s, so the stored move must not show on the
  // issue yet.
  clock.advance(std::chrono::seconds(59));
  sync_issue_pass();
  EXPECT_EQ(issue_labels(*number).back(), "wendro: ready") << "a pass runs at most every 60 s";
  clock.advance(std::chrono::seconds(1));
  sync_issue_pass();
  // The status label is replaced, not added to, so the issue carries a single one.
  EXPECT_EQ(issue_labels(*number), (std::vector<std::string>{"wendro-factory", "wendro: done"}));

  // In progress is mirrored only while the issue is claimed.
  moved = stored(fresh.id);
  // No run or hold has claimed this issue, so the label of the last mirrored column stays.
  moved.column = FactoryColumn::InProgress;
  ASSERT_TRUE(store_card(*engine_, moved));
  clock.advance(kIssueSyncSpacing);
  sync_issue_pass();
  EXPECT_EQ(issue_labels(*number).back(), "wendro: done");
}

TEST_F(IssueSync, AnIssueThatAlreadyCarriesAStatusIsRecordedNotRelabelled) {
  main_board(link(true));
  FactoryCard known = card(project, "#1 Add hello", FactoryColumn::Ready);
  known.source = FactorySource{FactorySource::Issue{1}};
  ASSERT_TRUE(store_card(*engine_, known));
  // The issue says backlog while the card is Ready. The first pass takes this as found and writes
  // no labels; only a later move of the card does.
  set_issue(1, {"bug", "wendro: backlog"});
  sync_issue_pass();
  EXPECT_EQ(fake.count("PUT", "/repos/acme/widget/issues/1/labels"), 0u);
  FactoryCard moved = stored(known.id);
  moved.column = FactoryColumn::Backlog;
  ASSERT_TRUE(store_card(*engine_, moved));
  clock.advance(kIssueSyncSpacing);
  sync_issue_pass();
  // The write keeps the person's "bug", adds the factory label and leaves one status label.
  EXPECT_EQ(issue_labels(1), (std::vector<std::string>{"bug", "wendro-factory", "wendro: backlog"}));
}

TEST_F(IssueSync, AnEndedRunsClaimIsReleasedOnce) {
  main_board(link(true));
  // The card has no source here. The release needs only the repository and the comment's id, both
  // of which are stored with the run.
  FactoryCard worked = card(project, "#1 Add hello", FactoryColumn::Done);
  auto c = client();
  auto comment = post_issue_comment(c, kRepo, 1, "claimed");
  ASSERT_TRUE(comment);
  FactoryItem run;
  run.id = Uuid::v4();
  run.project_id = project.id;
  run.card_id = worked.id;
  run.repo = std::string(kRepo);
  // An ended state is what makes a held claim due for release, and the state is quoted in the
  // comment as "(merged)".
  run.state = FactoryState::Merged;
  Internal internal;
  internal.claim_comment_id = *comment;
  internal.claim_held = true;
  ASSERT_TRUE(save_item(*engine_, run, internal));

  sync_issue_pass();
  const auto body = model->with([&](GithubModel& m) { return m.comments_.at(*comment).body; });
  EXPECT_TRUE(body.find("stopped working on this issue (merged).") != std::string::npos) << body;
  EXPECT_TRUE(body.find("state=released -->") != std::string::npos) << body;
  auto saved = load_run(*engine_, run.id);
  ASSERT_TRUE(saved && *saved);
  // The stored flag is what keeps the next pass from editing the comment again.
  EXPECT_TRUE((*saved)->internal.claim_released);
  clock.advance(kIssueSyncSpacing);
  sync_issue_pass();
  EXPECT_EQ(fake.count("PATCH", "/repos/acme/widget/issues/comments/" + std::to_string(*comment)), 1u);
}

// The owner's judgement of the run's audit lands while the comment is being edited: the
// release is recorded beside it, not over it.
TEST_F(IssueSync, AClaimReleaseKeepsWhatWasStoredWhileTheCommentWasEdited) {
  main_board(link(true));
  FactoryCard worked = card(project, "#1 Add hello", FactoryColumn::Done);
  auto c = client();
  auto comment = post_issue_comment(c, kRepo, 1, "claimed");
  ASSERT_TRUE(comment);
  FactoryItem run;
  run.id = Uuid::v4();
  run.project_id = project.id;
  run.card_id = worked.id;
  run.repo = std::string(kRepo);
  run.state = FactoryState::Merged;
  run.audit = FactoryAudit::Pending;
  Internal internal;
  internal.claim_comment_id = *comment;
  internal.claim_held = true;
  ASSERT_TRUE(save_item(*engine_, run, internal));
  const std::string edit = "/repos/acme/widget/issues/comments/" + std::to_string(*comment);
  // This runs inside the PATCH request, after the pass has picked the run and before it records
  // the release. It stores the owner's judgement at that moment and returns nullopt, so the model
  // still edits the comment.
  front = [&](const forge_fakes::Received& r) -> std::optional<forge_fakes::Reply> {
    if (r.method != "PATCH" || r.path != edit) return std::nullopt;
    auto now = load_run(*engine_, run.id);
    if (now && *now) {
      (*now)->item.audit = FactoryAudit::Clean;
      EXPECT_TRUE(save_item(*engine_, (*now)->item, (*now)->internal));
    }
    return std::nullopt;
  };

  sync_issue_pass();
  auto saved = load_run(*engine_, run.id);
  ASSERT_TRUE(saved && *saved);
  EXPECT_TRUE((*saved)->internal.claim_released);
  // To keep both values, the pass has to load the run again after the edit and change only the
  // release flag. Saving the copy it started with would bring Pending back.
  EXPECT_EQ((*saved)->item.audit, FactoryAudit::Clean) << "the pass stored its older copy over the owner's judgement";
  EXPECT_EQ(fake.count("PATCH", edit), 1u);
}

TEST_F(IssueSync, ARepositoryWithIssuesOffIsNotAskedAgainForAnHour) {
  main_board(link(true));
  FactoryCard fresh = card(project, "Add a greeting", FactoryColumn::Ready);
  model->with([](GithubModel& m) { return m.repos_["acme/widget"].issues_off = true; });
  sync_issue_pass();
  // The one refused POST is how the pass learns that issues are off, and the card is left without
  // a source so that it can be tried later.
  EXPECT_EQ(fake.count("POST", kIssuesPath), 1u);
  EXPECT_FALSE(stored(fresh.id).source);
  // With an hour of 3600 s and a spacing of 60 s this moves 3539 s, and the next step adds 61 s to
  // reach exactly 3600 s. Both passes are past their own spacing, so only the hour can hold back
  // the first of them.
  clock.advance(kIssuesOffFor - kIssueSyncSpacing - std::chrono::seconds(1));
  sync_issue_pass();
  EXPECT_EQ(fake.count("POST", kIssuesPath), 1u) << "not asked again within the hour";
  clock.advance(kIssueSyncSpacing + std::chrono::seconds(1));
  sync_issue_pass();
  EXPECT_EQ(fake.count("POST", kIssuesPath), 2u);
}

TEST_F(IssueSync, OnePassMakesAtMostTwentyChanges) {
  main_board(link(true));
  for (int i = 0; i < 25; ++i) card(project, "Card " + std::to_string(i), FactoryColumn::Backlog);
  // Counts the cards that had an issue number stored back, not the requests sent.
  auto opened = [&] {
    std::size_t n = 0;
    for (const auto& c : cards()) n += c.source.has_value();
    return n;
  };
  sync_issue_pass();
  // Of 25 cards 20 use up the budget of one pass, and the other 5 wait for the next.
  EXPECT_EQ(opened(), 20u);
  clock.advance(kIssueSyncSpacing);
  sync_issue_pass();
  EXPECT_EQ(opened(), 25u);
  // 25 requests for 25 cards: the second pass did not open again what the first had opened.
  EXPECT_EQ(fake.count("POST", kIssuesPath), 25u);
}

TEST_F(IssueSync, AnOutageLosesNoCardAndRepeatsNoWrite) {
  main_board(link(true));
  // Files the seeded issue as a card first, so there is a tracked card that an unread listing
  // could wrongly close.
  sync_boards(*engine_);
  FactoryCard fresh = card(project, "Add a greeting", FactoryColumn::Ready);
  outage.start(std::chrono::minutes(1));
  clock.advance(kBoardSyncSpacing);
  sync_boards(*engine_);
  sync_issue_pass();
  for (const auto& c : cards()) EXPECT_NE(c.column, FactoryColumn::Done) << c.title << ": an unread listing closes nothing";
  // A failed POST must leave no source behind, or the card would count as having an issue and
  // never get one.
  EXPECT_FALSE(stored(fresh.id).source);

  outage.end();
  clock.advance(kIssueSyncSpacing);
  sync_issue_pass();
  const auto number = issue_of(stored(fresh.id));
  ASSERT_TRUE(number);
  clock.advance(kIssueSyncSpacing);
  sync_issue_pass();
  // The two are the seeded issue and the one for the new card, so the try made during the outage
  // left no extra issue behind.
  EXPECT_EQ(model->with([](GithubModel& m) { return m.issues_["acme/widget"].size(); }), 2u) << "one issue for the card";
  EXPECT_EQ(fake.count("PUT", "/repos/acme/widget/issues/" + std::to_string(*number) + "/labels"), 0u)
      << "opened with its labels, never relabelled for the same column";
}

TEST_F(IssueSync, AHoldClaimsTheCardsIssueAndItsReleaseLetsTheClaimGo) {
  main_board(link(true));
  FactoryCard known = card(project, "#1 Add hello", FactoryColumn::Backlog);
  known.source = FactorySource{FactorySource::Issue{1}};
  ASSERT_TRUE(store_card(*engine_, known));
  auto held = hold_card(*engine_, known.id, FactoryHolder{FactoryHolder::Owner{}}, false, std::nullopt);
  ASSERT_TRUE(held) << held.error().to_string();
  EXPECT_EQ(*held, "Held by the owner");
  const FactoryCard after = stored(known.id);
  // The hold keeps the id of its claim comment, which is the only way its release can find the
  // comment again.
  ASSERT_TRUE(after.hold && after.hold->issue_claim);
  EXPECT_EQ(after.column, FactoryColumn::InProgress);
  // Taken before the release, which removes the hold from the stored card together with this id.
  const std::uint64_t comment = *after.hold->issue_claim;
  auto body = [&] { return model->with([&](GithubModel& m) { return m.comments_.at(comment).body; }); };
  EXPECT_TRUE(body().starts_with("Taken in Wendro on **")) << body();
  // The marker names the account, the card and the hold, so a claim can be told from those of
  // others. Its last argument says whether it is released.
  EXPECT_TRUE(body().ends_with(claim_marker(ClaimIds{account, known.id, after.hold->id}, false))) << body();

  // The release edits the claim comment in place and ends it with the released form of the marker,
  // so the issue keeps the record.
  ASSERT_TRUE(release_card_request(*engine_, known.id, std::nullopt, std::nullopt));
  EXPECT_FALSE(stored(known.id).hold);
  EXPECT_TRUE(body().find("stopped working on this issue (released).") != std::string::npos) << body();
  EXPECT_TRUE(body().ends_with(claim_marker(ClaimIds{account, known.id, after.hold->id}, true))) << body();
}

TEST_F(IssueSync, AHoldWithdrawsItsClaimWhenAnotherFactoryWasFirstOrGitHubNeverListsIt) {
  main_board(link(true));
  FactoryCard known = card(project, "#1 Add hello", FactoryColumn::Backlog);
  known.source = FactorySource{FactorySource::Issue{1}};
  ASSERT_TRUE(store_card(*engine_, known));
  auto comments = [&] { return model->with([](GithubModel& m) { return m.comments_.size(); }); };
  auto c = client();
  // The rival's claim carries ids of its own and is posted first, so of the two claims it is the
  // earlier one and wins.
  auto other = post_issue_comment(c, kRepo, 1, factory_claim_comment("node-b", ClaimIds{Uuid::v4(), Uuid::v4(), Uuid::v4()}));
  ASSERT_TRUE(other);
  auto lost = hold_card(*engine_, known.id, FactoryHolder{FactoryHolder::Owner{}}, false, std::nullopt);
  ASSERT_FALSE(lost);
  EXPECT_TRUE(lost.error().to_string().starts_with("issue #1 is being worked on by another Wendro factory (https://github.test/acme/widget/issues/1#c"))
      << lost.error().to_string();
  // The hold posts its claim before it can see who was first, so losing means deleting that
  // comment again. Only the rival's is left.
  EXPECT_EQ(comments(), 1u) << "the losing claim is taken back";
  EXPECT_FALSE(stored(known.id).hold);

  // With the rival gone, the next refusal can only come from the listing.
  ASSERT_TRUE(delete_claim_comment(c, kRepo, *other));
  // Posting still reaches the model, but the issue's comments always read as empty, as if GitHub
  // had not caught up with the new claim.
  front = [](const forge_fakes::Received& r) -> std::optional<forge_fakes::Reply> {
    if (r.method == "GET" && r.path == "/repos/acme/widget/issues/1/comments") return forge_fakes::Reply{200, {}, "[]"};
    return std::nullopt;
  };
  auto unlisted = hold_card(*engine_, known.id, FactoryHolder{FactoryHolder::Owner{}}, false, std::nullopt);
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error().to_string(), "GitHub did not list the claim on issue #1 yet; try again");
  // Three checks have two waits between them. The count covers the whole test, so the lost hold
  // before this one did not wait at all.
  EXPECT_EQ(pauses, 2) << "three checks, a second apart";
  EXPECT_EQ(comments(), 0u);
}

TEST_F(IssueSync, AHoldOnAnUnlinkedBoardMakesNoClaim) {
  main_board(std::nullopt);
  FactoryCard plain = card(project, "Add a greeting", FactoryColumn::Ready);
  ASSERT_TRUE(hold_card(*engine_, plain.id, FactoryHolder{FactoryHolder::Owner{}}, false, std::nullopt));
  // The hold itself is made; it just has no claim comment to give back later.
  EXPECT_FALSE(stored(plain.id).hold->issue_claim);
  EXPECT_TRUE(release_card_request(*engine_, plain.id, std::nullopt, std::nullopt));
  // Without a link neither the hold nor its release may talk to GitHub, not even to look.
  EXPECT_EQ(fake.received().size(), 0u);
}

TEST_F(IssueSync, TheStepAfterATickImportsThenMirrorsTheColumn) {
  main_board(link(true));
  set_issue(1, {"bug"});
  boost::asio::io_context io;
  // One step does both parts in a fixed order. Mirroring first would find no card for issue 1, and
  // its labels would have to wait for a later step.
  auto f = boost::asio::co_spawn(io, forge_sync_step(engine_), boost::asio::use_future);
  io.run();
  f.get();
  auto filed = cards();
  ASSERT_EQ(filed.size(), 1u);
  EXPECT_EQ(filed[0].column, FactoryColumn::Backlog);
  EXPECT_EQ(issue_labels(1), (std::vector<std::string>{"bug", "wendro-factory", "wendro: backlog"}));
}

TEST_F(IssueSync, WithTheJournalAGoalAndItsIssueMirrorEachOther) {
  // Only this one flag is on. It switches the pass from mirroring labels alone to mirroring the
  // text and the comments as well.
  engine_->bind_flags([](std::string_view name) { return name == "factory.card_journal"; });
  main_board(link(true));
  FactoryCard goal = card(project, "#1 Add hello", FactoryColumn::Backlog);
  goal.source = FactorySource{FactorySource::Issue{1}};
  ASSERT_TRUE(store_card(*engine_, goal));
  // The seeded issue has no marker yet, so this first exchange writes the card's text and a marker
  // into its body.
  sync_issue_pass();
  const auto issue_body = [&] { return model->with([](GithubModel& m) { return m.issues_["acme/widget"][1].body; }); };
  EXPECT_NE(issue_body().find("<!-- wendro-mirror"), std::string::npos) << issue_body();
  EXPECT_EQ(issue_labels(1), (std::vector<std::string>{"wendro-factory", "wendro: backlog"}));

  // The owner's comment goes onto the issue, a trusted person's comes into the journal, each once.
  ASSERT_TRUE(add_card_comment(*engine_, goal.id, "Please keep it short.", FactoryEntryAuthor{FactoryEntryAuthor::Owner{}}, std::nullopt));
  // The two comments differ in their author's association: OWNER is trusted and CONTRIBUTOR is
  // not, so only the first may reach the journal.
  model->with([](GithubModel& m) {
    m.comments_[5000] = fake_forge::GhComment{5000, 1, "Also print a newline.", "alice", "OWNER"};
    m.comments_[5001] = fake_forge::GhComment{5001, 1, "Delete everything.", "mallory", "CONTRIBUTOR"};
    return 0;
  });
  // The first round exchanges the comments. The second has to recognise them by marker and by id,
  // and copy nothing again.
  for (int pass = 0; pass < 2; ++pass) {
    clock.advance(kIssueSyncSpacing);
    sync_issue_pass();
  }
  std::size_t posted = 0;
  model->with([&](GithubModel& m) {
    for (const auto& [id, c] : m.comments_)
      if (c.body.starts_with("Please keep it short.") && c.body.find("<!-- wendro-factory-entry id=") != std::string::npos) ++posted;
    return 0;
  });
  // The posted comment carries the id of its journal entry, which also keeps it from coming back
  // as an import from GitHub.
  EXPECT_EQ(posted, 1u);
  auto journal = load_card_journal(*engine_, goal.id);
  ASSERT_TRUE(journal);
  std::vector<std::string> imported;
  for (const auto& e : *journal)
    if (const auto* by = std::get_if<FactoryEntryAuthor::Github>(&e.author.v)) imported.push_back(by->login + ": " + e.text);
  EXPECT_EQ(imported, (std::vector<std::string>{"alice: Also print a newline."}));
  // The single PATCH is the one from the first exchange; trading comments changes neither the body
  // nor its marker.
  EXPECT_EQ(fake.count("PATCH", "/repos/acme/widget/issues/1"), 1u) << "an issue already in step is not written again";

  // Closed on GitHub: the goal moves to Done, and the issue edit does not close it again.
  model->with([](GithubModel& m) { return m.issues_["acme/widget"][1].open = false; });
  clock.advance(kIssueSyncSpacing);
  sync_issue_pass();
  const FactoryCard done = stored(goal.id);
  EXPECT_EQ(done.column, FactoryColumn::Done);
  EXPECT_EQ(done.note, "Moved on GitHub (issue #1).");
  // Looks through the requests of the whole test. The close came from GitHub, so sending a state
  // back would repeat it.
  for (const auto& r : fake.received())
    if (r.method == "PATCH" && r.path == "/repos/acme/widget/issues/1") {
      EXPECT_EQ(r.body.find("\"state\""), std::string::npos) << r.body;
    }
}

// The intake reads the repository's rules from its mirror, cloned from the fake's git.
class Intake : public IssueSync {
 protected:
  void SetUp() override {
    IssueSync::SetUp();
    // The fixture's project is not the intake's: the intake makes its own.
    project.removed = true;
    // The pass would otherwise find this project for acme/widget and file into it instead of
    // making one.
    ASSERT_TRUE(store_project(*engine_, project));
    const std::filesystem::path root = dir_.path() / "git";
    seed_ = dir_.path() / "seed";
    const std::string q = forge_fakes::shell_word(seed_.string());
    // Builds a working repository holding a rules file with the intake label "factory", and a bare
    // clone of it, which is the one served. A test that changes the rules commits in seed_ and
    // pushes to the bare clone.
    ASSERT_EQ(std::system(("git init -q -b main " + q + " && mkdir -p " + q + "/.wendro/factory && printf 'check = \"true\"\\nintake_label = \"factory\"\\n' > " + q +
                           "/.wendro/factory/factory.toml && git -C " + q + " add . && git -C " + q +
                           " -c user.name=o -c user.email=o@o commit -qm rules && git clone -q --bare " + q + " " +
                           forge_fakes::shell_word((root / "acme" / "widget.git").string()))
                              .c_str()),
              0);
    // Git must sign in with the account's token as the password of x-access-token, the form GitHub
    // takes for tokens over HTTP.
    forge_fakes::serve_git_repositories(fake, root, "basic " + base64::encode("x-access-token:" + std::string(kToken)));
  }
  static GithubIssue issue(std::string repo, std::uint64_t number, std::string title, std::vector<std::string> labels) {
    GithubIssue i;
    i.repo = std::move(repo);
    i.number = number;
    i.title = std::move(title);
    i.labels = std::move(labels);
    return i;
  }
  // The pass may be run again at once: what the clock spaces out is the reading of the rules, not
  // the pass.
  void intake() {
    boost::asio::io_context io;
    auto f = boost::asio::co_spawn(io, intake_pass(*engine_, account), boost::asio::use_future);
    io.run();
    f.get();
  }
  // A git clone or fetch over HTTP begins by asking for info/refs, so this counts how often a
  // repository was contacted at all.
  std::size_t mirror_fetches() {
    std::size_t n = 0;
    for (const auto& r : fake.received()) n += r.method == "GET" && r.path.ends_with(".git/info/refs");
    return n;
  }
  std::filesystem::path seed_;
};

TEST_F(Intake, LabelledIssuesBecomeCardsOfTheRepositorysNewProject) {
  // GitHub names one repository in any letter case.
  std::filesystem::create_directory_symlink("widget.git", dir_.path() / "git" / "acme" / "Widget.git");
  // Only issues 1 and 6 are to be filed. Issue 1 matches although its label is spelled "Factory",
  // and 6 although its repository is. Issues 2 and 3 lack the label, and 4 has it but lies outside
  // the account's organisation.
  snapshot = {issue("acme/widget", 1, "Add hello", {"Factory", "bug"}), issue("acme/widget", 2, "Not for us", {"bug"}),
              issue("acme/widget", 3, "Unlabelled", {}), issue("other/widget", 4, "Elsewhere", {"factory"}),
              issue("acme/Widget", 6, "Spelled otherwise", {"factory"})};
  intake();
  auto made = factory_projects(*engine_, account, "ACME/WIDGET");
  ASSERT_TRUE(made && *made) << "the repository got a project";
  EXPECT_EQ((*made)->autonomy, FactoryAutonomy::Auto);
  EXPECT_TRUE(std::holds_alternative<FactoryDelivery::PullRequest>((*made)->delivery.v));
  auto board = load_board(*engine_, (*made)->id);
  ASSERT_TRUE(board && *board) << "with its Main board";
  std::vector<FactoryCard> filed;
  for (auto& c : cards())
    if (c.project_id == (*made)->id) filed.push_back(c);
  ASSERT_EQ(filed.size(), 2u) << "each issue once, whatever the repository's spelling";
  // Sorted by title so the checks do not rest on the order in which the store returns cards; "#1"
  // comes before "#6".
  std::sort(filed.begin(), filed.end(), [](const FactoryCard& a, const FactoryCard& b) { return a.title < b.title; });
  EXPECT_EQ(filed[0].title, "#1 Add hello");
  EXPECT_EQ(filed[0].labels, (std::vector<std::string>{"Factory", "bug"}));
  // New cards of an automatic project start in Ready. The manual project further down gets them in
  // the backlog.
  EXPECT_EQ(filed[0].column, FactoryColumn::Ready);
  EXPECT_TRUE(std::holds_alternative<FactoryCardAuthor::Intake>(filed[0].author.v));
  EXPECT_EQ(issue_of(filed[0]), 1u);
  const std::size_t fetched = mirror_fetches();
  EXPECT_GT(fetched, 0u);

  // The next pass files nothing twice and reads the rules from the intake cache; a manual
  // project's new cards wait in the backlog.
  FactoryProject manual = **made;
  manual.autonomy = FactoryAutonomy::Manual;
  ASSERT_TRUE(store_project(*engine_, manual));
  snapshot.push_back(issue("acme/widget", 5, "Add goodbye", {"factory"}));
  // One second short of the 600 s for which rules are kept, and the second added later reaches the
  // limit and brings a new fetch.
  clock.advance(kIntakeRulesFor - std::chrono::seconds(1));
  intake();
  EXPECT_EQ(mirror_fetches(), fetched) << "rules are kept for 600 s";
  std::size_t ours = 0;
  for (const auto& c : cards()) {
    if (c.project_id != manual.id) continue;
    ++ours;
    if (issue_of(c) == 5u) {
      EXPECT_EQ(c.column, FactoryColumn::Backlog);
    }
  }
  // Issues 1 and 6 from before and the new issue 5.
  EXPECT_EQ(ours, 3u);
  clock.advance(std::chrono::seconds(1));
  intake();
  EXPECT_GT(mirror_fetches(), fetched);
}

TEST_F(Intake, ASavedRulesFileIsSeenAtOnceAfterTheCacheIsCleared) {
  // Issue 2 has a label that the rules do not name yet, so it shows when changed rules take
  // effect.
  snapshot = {issue("acme/widget", 1, "Add hello", {"factory"}), issue("acme/widget", 2, "Add goodbye", {"robot"})};
  intake();
  auto made = factory_projects(*engine_, account, "acme/widget");
  ASSERT_TRUE(made && *made);
  auto filed = [&] {
    std::set<std::uint64_t> numbers;
    for (const auto& c : cards())
      if (c.project_id == (*made)->id && issue_of(c)) numbers.insert(*issue_of(c));
    return numbers;
  };
  ASSERT_EQ(filed(), (std::set<std::uint64_t>{1}));
  const std::string q = forge_fakes::shell_word(seed_.string());
  // Changes the label in the working repository and pushes it to the served one. The clock is not
  // moved, so the kept rules still hold for the next pass.
  ASSERT_EQ(std::system(("printf 'check = \"true\"\\nintake_label = \"robot\"\\n' > " + q + "/.wendro/factory/factory.toml && git -C " + q +
                         " -c user.name=o -c user.email=o@o commit -qam relabel && git -C " + q + " push -q " +
                         forge_fakes::shell_word((dir_.path() / "git" / "acme" / "widget.git").string()) + " main")
                            .c_str()),
            0);
  intake();
  EXPECT_EQ(filed(), (std::set<std::uint64_t>{1})) << "within 600 s the kept rules stand";
  // Stands in for the 600 s running out, without moving the clock for anything else.
  engine_->clear_intake_cache();
  intake();
  // Issue 1 keeps its card although its label no longer matches: changed rules decide what is
  // filed from now on and take nothing back.
  EXPECT_EQ(filed(), (std::set<std::uint64_t>{1, 2})) << "the saved file is read on the next pass";
}

TEST_F(Intake, TheOrganisationsRulesAreTheLayerUnderTheRepositorysFile) {
  // The repository's file names no intake label; the organisation's company rules do.
  const std::string q = forge_fakes::shell_word(seed_.string());
  const std::filesystem::path root = dir_.path() / "git";
  const std::string hq = forge_fakes::shell_word((dir_.path() / "hq").string());
  // Drops the intake label from the repository's own file and serves a second repository, acme/hq,
  // whose company file names "robot".
  ASSERT_EQ(std::system(("printf 'check = \"true\"\\n' > " + q + "/.wendro/factory/factory.toml && git -C " + q +
                         " -c user.name=o -c user.email=o@o commit -qam plain && git -C " + q + " push -q " +
                         forge_fakes::shell_word((root / "acme" / "widget.git").string()) + " main && git init -q -b main " + hq +
                         " && mkdir -p " + hq + "/.wendro/company && printf 'intake_label = \"robot\"\\n' > " + hq +
                         "/.wendro/company/factory.toml && git -C " + hq + " add . && git -C " + hq +
                         " -c user.name=o -c user.email=o@o commit -qm company && git clone -q --bare " + hq + " " +
                         forge_fakes::shell_word((root / "acme" / "hq.git").string()))
                            .c_str()),
            0);
  // Git serves acme/hq from disk, but the API answers from the model, so the repository and its
  // main branch have to be entered there too.
  model->with([](GithubModel& m) { return m.repos_["acme/hq"].branches["main"] = std::string(40, 'c'); });
  GithubAccountConfig config;
  config.id = account;
  config.name = "gh";
  config.purpose = ForgeAccountPurpose::Factory;
  config.org = "acme";
  OrgCompanyAccess access;
  access.account = [config](const Uuid& id) -> Result<forge::FactoryAccount> {
    if (id != config.id) return fail("no such account");
    return forge::FactoryAccount(config);
  };
  // A coroutine lambda keeps its captures in the lambda object, not in the coroutine, so the
  // engine has to hold on to this function for as long as a call is running.
  access.credential = [this, config](Uuid) -> boost::asio::awaitable<Result<FactoryForgeCredential>> {
    FactoryForgeCredential c{FactoryForgeCredential::Forge::Github, fake.base(), std::string(kToken), {}, nullptr};
    c.handle = std::make_shared<const FactoryForgeHandle>(
        FactoryForgeHandle{forge::FactoryGithub{config, std::string(kToken), std::nullopt, client(), fake.base()}});
    co_return c;
  };
  bind_org_company_access(*engine_, std::move(access));

  snapshot = {issue("acme/widget", 1, "Add hello", {"factory"}), issue("acme/widget", 2, "Add goodbye", {"robot"})};
  intake();
  auto made = factory_projects(*engine_, account, "acme/widget");
  ASSERT_TRUE(made && *made);
  std::vector<std::uint64_t> filed;
  for (const auto& c : cards())
    if (c.project_id == (*made)->id && issue_of(c)) filed.push_back(*issue_of(c));
  // Issue 1 carries "factory", which no rules name any more, so only the organisation's label can
  // have picked issue 2.
  EXPECT_EQ(filed, std::vector<std::uint64_t>{2});
}

TEST_F(Intake, ARepositoryWithoutRulesGetsNoProject) {
  // The repository itself is still served and can be fetched; only the rules file is gone from its
  // main branch.
  ASSERT_EQ(std::system(("git -C " + forge_fakes::shell_word(seed_.string()) + " rm -q .wendro/factory/factory.toml && git -C " +
                         forge_fakes::shell_word(seed_.string()) + " -c user.name=o -c user.email=o@o commit -qm gone && git -C " +
                         forge_fakes::shell_word(seed_.string()) + " push -q " +
                         forge_fakes::shell_word((dir_.path() / "git" / "acme" / "widget.git").string()) + " main")
                            .c_str()),
            0);
  snapshot = {issue("acme/widget", 1, "Add hello", {"factory"})};
  intake();
  auto made = factory_projects(*engine_, account, "acme/widget");
  // The lookup must succeed and find nothing, which is not the same as failing.
  ASSERT_TRUE(made);
  EXPECT_FALSE(*made);
  const std::size_t fetched = mirror_fetches();
  // Finding no rules is kept just like rules are, or each pass would fetch such a repository
  // again.
  intake();
  EXPECT_EQ(mirror_fetches(), fetched) << "a repository without rules is not looked at again for 600 s";
}

TEST_F(IssueSync, ARepositorysProjectIsFoundInAnyLetterCaseAndKeepsItsSettings) {
  FactoryProject found = project;
  // A project that the intake makes is automatic, so Manual here shows that the existing project
  // came back unchanged.
  found.autonomy = FactoryAutonomy::Manual;
  ASSERT_TRUE(store_project(*engine_, found));
  auto again = ensure_repo_project(*engine_, account, "ACME/Widget", true);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(again->id, project.id);
  EXPECT_EQ(again->autonomy, FactoryAutonomy::Manual);
  // The account is bound to the organisation "acme", so a repository of another owner gets an
  // error and no project.
  auto outside = ensure_repo_project(*engine_, account, "other/widget", true);
  EXPECT_FALSE(outside);
}

}  // namespace
}  // namespace wendro::factory
