// Cards and projects through the engine: ranks and stamps, project saves and their refusals,
// card saves, and hand moves with their outcomes and refusals.

#include <set>

#include "daemon/factory/handlers/card_requests.hpp"
#include "daemon/factory/engine/tick.hpp"
#include "daemon/factory/cards/holds.hpp"
#include "daemon/factory/runs/items.hpp"
#include "daemon/factory/cards/moves.hpp"
#include "daemon/db/factory/factory_board.hpp"
#include "protocol/rec/rec.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"

namespace wendro::factory {
namespace {

using testing::EngineFixture;
namespace cm = client_message;

// Drives cards and projects through the engine's request functions and checks both the answer and
// what was stored. A success answers with a short text such as "Moved" and a refusal with its
// reason; text() turns either into one string, so tests compare them the same way. The tests save
// a project, add cards to it, act on them with move(), hold_card or a save request, and read the
// card back, because the local copy does not follow the store. Where a request could not produce
// the state needed, such as a stamp in the future or an old hold, the tests write it directly.
class Cards : public EngineFixture {
 protected:
  // Only the card's id is taken from the copy passed in, so a test can go on using the same copy
  // after many moves. An empty rank asks for no particular place.
  Result<std::string> move(const FactoryCard& c, FactoryColumn to, std::string rank = "", std::optional<std::string> note = {}) {
    cm::MoveFactoryCard request;
    request.card_id = c.id;
    request.column = to;
    request.rank = std::move(rank);
    request.note = std::move(note);
    return without_turn(move_card_request(*engine_, request));
  }
  static std::string text(const Result<std::string>& r) { return r ? *r : r.error().to_string(); }
};

TEST_F(Cards, NewCardsTakeTheRankAfterTheirColumnsLastCard) {
  auto project = saved(folder_project("ranks"));
  // Ranks are given per column: the first card gets "i", the next in the same column "j", and the
  // first card of another column starts at "i" again.
  EXPECT_EQ(card(project, "one").rank, "i");
  EXPECT_EQ(card(project, "two").rank, "j");
  EXPECT_EQ(card(project, "elsewhere", FactoryColumn::Ready).rank, "i");
}

TEST_F(Cards, AStampNeverGoesBackwards) {
  auto project = saved(folder_project("stamps"));
  auto c = card(project, "future");
  // Set ahead of the clock, with a fraction chosen to overflow: the new stamp is one millisecond
  // after the old one, so 999'500'000 ns plus 1'000'000 ns carries into the next second and leaves
  // 500'000 ns.
  c.updated_at = Timestamp(Timestamp::now().seconds() + 1, 999'500'000);
  // Written through the database because update_card sets a stamp of its own and would replace
  // this one.
  ASSERT_TRUE(db::save_factory_card(*db_, rec::to_value(c)));
  auto again = update_card(*engine_, c, true, true, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->updated_at, Timestamp(c.updated_at.seconds() + 1, 500'000));
}

TEST_F(Cards, AFirstSaveMakesTheMainBoardAndBadProjectsAreRefused) {
  auto project = saved(folder_project("main board"));
  // The main board is found under the project's own id; the other tests rely on this when they use
  // the project's id as a board id.
  auto board = load_board(*engine_, project.id);
  ASSERT_TRUE(board && *board);
  EXPECT_EQ((*board)->name, "Main");
  EXPECT_EQ((*board)->project_id, project.id);

  struct Case {
    const char* name;
    void (*change)(FactoryProject&);
    std::string refusal;
  };
  // Each change spoils one thing in an otherwise good project. The expected texts are beginnings
  // only, since the first refusal goes on with a generated id.
  const Case cases[] = {
      {"removed, never stored", [](FactoryProject& p) { p.removed = true; }, "no factory project "},
      {"another node's folder",
       [](FactoryProject& p) { std::get<FactoryProjectSource::Folder>(p.source.v).node_id = Uuid::v4(); },
       "a folder project is saved on its folder's node"},
      {"a folder that is not there",
       [](FactoryProject& p) { std::get<FactoryProjectSource::Folder>(p.source.v).path = "/nonexistent/wendro-factory"; },
       "the folder /nonexistent/wendro-factory does not exist on this node"},
      {"a relative folder", [](FactoryProject& p) { std::get<FactoryProjectSource::Folder>(p.source.v).path = "rel"; },
       "a folder project needs an absolute path"},
  };
  // Replaces the folder check with one that looks at the disk, so the missing folder is really
  // refused. The relative path is answered by its own rule, not by this check.
  auto with_folders = checks();
  with_folders.folder_allowed = [](std::string_view path) -> Result<void> {
    if (!std::filesystem::is_directory(std::string(path))) return failf("the folder {} does not exist on this node", path);
    return {};
  };
  for (const auto& test : cases) {
    auto p = folder_project(test.name);
    test.change(p);
    auto r = save_project_request(*engine_, p, with_folders);
    ASSERT_FALSE(r) << test.name;
    EXPECT_TRUE(r.error().to_string().starts_with(test.refusal)) << test.name << ": " << r.error().to_string();
    // A refusal must leave nothing behind: the project cannot be loaded afterwards.
    EXPECT_FALSE(*load_project(*engine_, p.id)) << test.name;
  }
}

TEST_F(Cards, AForgeProjectRunsOnItsAccountsHostNode) {
  // The host is a random id, so the accounts live on a node other than this one.
  const Uuid host = Uuid::v4(), browse = Uuid::v4(), work = Uuid::v4();
  // The ids are captured by value because the engine keeps the function and calls it later.
  engine_->bind_forge_accounts([=] {
    using A = FactoryEngine::ForgeAccount;
    // The first account fails on being for browsing only. The second may be used, but only for
    // repositories of the group "acme", and as a GitLab account it cannot deliver through forks.
    return std::vector<A>{A{A::Kind::Github, browse, "reading", true, host, {}}, A{A::Kind::Gitlab, work, "work", false, host, {"acme"}}};
  });
  auto forge = [&](const Uuid& account) {
    FactoryProject p = folder_project("forge");
    p.source.v = FactoryProjectSource::Forge{account, "acme/widgets"};
    p.delivery.v = FactoryDelivery::PullRequest{};
    // Deliberately names this node as the runner. The save must replace it with the node that
    // hosts the account, which is checked after the successful save.
    p.runner.node_id = engine_->claim_id();
    return p;
  };
  const Uuid unknown = Uuid::v4();
  EXPECT_EQ(save_project_request(*engine_, forge(unknown), checks()).error().to_string(), "no factory account " + unknown.to_string());
  EXPECT_EQ(save_project_request(*engine_, forge(browse), checks()).error().to_string(),
            "account 'reading' is for browsing only; the factory uses only accounts marked factory or both");
  // Each refusal starts from a project that would be accepted and changes one field, so only the
  // rule under test can answer.
  auto outside = forge(work);
  std::get<FactoryProjectSource::Forge>(outside.source.v).repo = "other/widgets";
  EXPECT_EQ(save_project_request(*engine_, outside, checks()).error().to_string(),
            "'other/widgets' is outside acme, the group this factory account works in");
  auto fork = forge(work);
  fork.delivery.v = FactoryDelivery::ForkPullRequest{};
  EXPECT_EQ(save_project_request(*engine_, fork, checks()).error().to_string(), "fork pull requests work with GitHub factory accounts only");
  auto saved_forge = save_project_request(*engine_, forge(work), checks());
  ASSERT_TRUE(saved_forge) << saved_forge.error().to_string();
  EXPECT_EQ(saved_forge->runner.node_id, host);
  // Another node runs it: its cards are not started here, and a start by hand belongs there.
  auto c = card(*saved_forge, "remote", FactoryColumn::Ready);
  EXPECT_EQ(text(move(c, FactoryColumn::InProgress)), "this move belongs on the project's runner node");
}

TEST_F(Cards, RemovingOrMakingLiteWaitsForRunningCards) {
  auto project = saved(folder_project("running"));
  auto c = card(project, "runs", FactoryColumn::Ready);
  // Starting the card is what makes it count as running; while it was only in Ready, it had no run
  // to stop.
  ASSERT_EQ(text(move(c, FactoryColumn::InProgress)), "Started");
  auto lite = project;
  // Both changes are made on copies and both are refused, so the stored project stays as it was
  // for the second attempt.
  lite.lite = true;
  lite.autonomy = FactoryAutonomy::Manual;
  EXPECT_EQ(save_project_request(*engine_, lite, checks()).error().to_string(),
            "stop the project's running cards before making it Lite");
  auto removed = project;
  removed.removed = true;
  EXPECT_EQ(save_project_request(*engine_, removed, checks()).error().to_string(),
            "stop the project's running cards before removing it");
}

TEST_F(Cards, CardSavesFollowTheCardRules) {
  auto project = saved(folder_project("saves"));
  cm::SaveFactoryCard request;
  request.card.id = Uuid::v4();
  request.card.project_id = project.id;
  // The project's id stands for its main board here.
  request.card.board_id = project.id;
  request.card.title = "  A new card  ";
  struct Refusal {
    const char* name;
    void (*change)(FactoryCard&);
    std::string text;
  };
  // Every case spoils one field of the same valid request. The body limit is 65536, so 65537
  // characters is the smallest body that is too long. Texts are compared by their beginnings
  // because the missing board's refusal ends with an id.
  const Refusal refusals[] = {
      {"in Done", [](FactoryCard& c) { c.column = FactoryColumn::Done; }, "a new card goes into Backlog, Ready or Blocked"},
      {"an upper-case rank", [](FactoryCard& c) { c.rank = "A"; }, "'A' is not a card rank"},
      {"a rank ending in 0", [](FactoryCard& c) { c.rank = "a0"; }, "'a0' is not a card rank"},
      {"a body over its limit", [](FactoryCard& c) { c.body = std::string(65537, 'x'); }, "the card's description is too long"},
      {"a board of no project", [](FactoryCard& c) { c.board_id = Uuid::v4(); }, "no board "},
      {"a card it cannot wait on", [](FactoryCard& c) { c.depends_on = {Uuid::v4()}; }, "a card it waits on does not exist"},
  };
  for (const auto& test : refusals) {
    auto bad = request;
    test.change(bad.card);
    EXPECT_TRUE(text(save_card_request(*engine_, bad)).starts_with(test.text)) << test.name << ": "
                                                                                << text(save_card_request(*engine_, bad));
  }
  // None of the refused saves may have stored a card, which also means that the first good one
  // below starts an empty column.
  EXPECT_TRUE(load_cards(*engine_)->empty());

  ASSERT_EQ(text(save_card_request(*engine_, request)), "Saved");
  auto first = stored(request.card.id);
  // The outer spaces of the title sent are gone, and since no rank was sent, the card takes the
  // first one of its column.
  EXPECT_EQ(first.title, "A new card");
  EXPECT_EQ(first.rank, "i");
  auto blocked = request;
  blocked.card.id = Uuid::v4();
  blocked.card.column = FactoryColumn::Blocked;
  // A valid rank sent with a new card is kept as it is, instead of being replaced by the next free
  // one.
  blocked.card.rank = "q";
  ASSERT_EQ(text(save_card_request(*engine_, blocked)), "Saved");
  EXPECT_EQ(stored(blocked.card.id).rank, "q");

  // An edit takes the text; the column, rank and tier are the board's.
  auto edit = request;
  // Starts from the stored card, then changes one field an edit may set and three it may not. The
  // save still succeeds: the three are ignored, not refused.
  edit.card = first;
  edit.card.body = "short";
  edit.card.column = FactoryColumn::Done;
  edit.card.rank = "z";
  edit.card.tier = FactoryTier::T3;
  ASSERT_EQ(text(save_card_request(*engine_, edit)), "Saved");
  EXPECT_EQ(stored(first.id).column, FactoryColumn::Backlog);
  EXPECT_EQ(stored(first.id).rank, "i");
  EXPECT_FALSE(stored(first.id).tier);
  EXPECT_EQ(stored(first.id).body, "short");

  // Unlike the column or the rank, a different project is an error and not something to ignore.
  edit.card.project_id = Uuid::v4();
  EXPECT_EQ(text(save_card_request(*engine_, edit)), "a card cannot move to another project");
  edit.card.project_id = project.id;
  // Deletion is an ordinary save with the mark set. The card stays known to the store, so the same
  // request again is answered with its own refusal.
  edit.card.removed = true;
  EXPECT_EQ(text(save_card_request(*engine_, edit)), "Deleted");
  EXPECT_EQ(text(save_card_request(*engine_, edit)), "the card was deleted");
}

TEST_F(Cards, HandMovesAndTheirRefusals) {
  auto project = saved(folder_project("moves"));
  auto c = card(project, "drag me");
  EXPECT_EQ(text(move(c, FactoryColumn::Ready)), "Moved");
  // The card is already in Ready by now, so the rank is checked even when the column does not
  // change.
  EXPECT_EQ(text(move(c, FactoryColumn::Ready, "a0")), "'a0' is not a card rank");
  EXPECT_EQ(text(move(c, FactoryColumn::Review)), "a card reaches Review on its own when its run needs you");
  EXPECT_EQ(text(move(c, FactoryColumn::Ready, "", std::string(65537, 'n'))), "the note is too long");
  // Moving a card to the column it is in, with a rank, only changes its place there.
  EXPECT_EQ(text(move(c, FactoryColumn::Ready, "m")), "Moved");
  EXPECT_EQ(stored(c.id).rank, "m");

  // Moving a card into InProgress starts a run: the card then carries the run's id and is claimed
  // by this engine.
  ASSERT_EQ(text(move(c, FactoryColumn::InProgress)), "Started");
  auto started = stored(c.id);
  ASSERT_TRUE(started.run_id);
  EXPECT_EQ(started.claimed_by, engine_->claim_id());
  EXPECT_EQ(text(move(c, FactoryColumn::InProgress, "a")), "Moved");  // a reorder
  // Refused because the run is still going and its change is not ready to merge. The same move
  // succeeds further down, once the run is stopped.
  EXPECT_EQ(text(move(c, FactoryColumn::Done)), "only a change ready to merge can move to Done; stop the run first");

  // Dragging a running card back stops its run. The card loses its claim and gets a note, and the
  // run itself ends as Abandoned instead of disappearing.
  ASSERT_EQ(text(move(c, FactoryColumn::Backlog)), "Stopped");
  auto stopped = stored(c.id);
  EXPECT_EQ(stopped.column, FactoryColumn::Backlog);
  EXPECT_EQ(stopped.note, "Stopped by you.");
  EXPECT_FALSE(stopped.claimed_by);
  // The run's id comes from the copy read before the stop, so this lookup does not depend on
  // whether the card still names its run.
  auto run = load_run(*engine_, *started.run_id);
  ASSERT_TRUE(run && *run);
  EXPECT_EQ((*run)->item.state, FactoryState::Abandoned);

  // A done card is moved to Ready before it is worked again; a dependency holds a start.
  ASSERT_EQ(text(move(c, FactoryColumn::Done)), "Moved");
  EXPECT_EQ(text(move(c, FactoryColumn::InProgress)), "move a done card to Ready to work on it again");
  auto other = card(project, "waits");
  auto waiting = stored(other.id);
  // The card it waits on is left in Backlog, which the later move to Ready needs: that move has
  // something to take along.
  waiting.depends_on = {card(project, "first this").id};
  ASSERT_TRUE(update_card(*engine_, waiting, true, true, std::nullopt));
  EXPECT_EQ(text(move(other, FactoryColumn::InProgress)),
            "this card waits on \"first this\"; finish it first or remove it from Waits on");
  // Moved to Ready, it takes the Backlog card it waits on along; a circle is refused.
  EXPECT_EQ(text(move(other, FactoryColumn::Ready)), "Moved, with 1 card it waits on");
  EXPECT_EQ(stored(waiting.depends_on[0]).column, FactoryColumn::Ready);
  cm::SaveFactoryCard circle;
  // "waits" already depends on this card, so making this card depend on "waits" would close a
  // circle of two.
  circle.card = stored(waiting.depends_on[0]);
  circle.card.depends_on = {other.id};
  EXPECT_EQ(text(save_card_request(*engine_, circle)), "those cards already wait on this one, so neither could ever start");
  cm::MoveFactoryCard unknown;
  unknown.card_id = Uuid::v4();
  unknown.column = FactoryColumn::Ready;
  EXPECT_TRUE(text(without_turn(move_card_request(*engine_, unknown))).starts_with("no factory card "));
}

TEST_F(Cards, AHeldCardIsNotRunAndIsGivenBack) {
  auto project = saved(folder_project("holds"));
  auto c = card(project, "mine", FactoryColumn::Ready);
  const FactoryHolder owner{FactoryHolder::Owner{}};
  // Taking hold of a Ready card moves it to InProgress, as the next line checks, although no run
  // is started.
  EXPECT_EQ(text(hold_card(*engine_, c.id, owner, false, std::nullopt)), "Held by the owner");
  EXPECT_EQ(stored(c.id).column, FactoryColumn::InProgress);
  // Repeating the hold by the same holder is answered and not refused, so a request sent twice
  // does no harm.
  EXPECT_EQ(text(hold_card(*engine_, c.id, owner, false, std::nullopt)), "Already held");
  const FactoryHolder agent{FactoryHolder::Agent{Uuid::v4()}};
  EXPECT_EQ(text(hold_card(*engine_, c.id, agent, false, std::nullopt)), "the owner already holds this card; ask the owner to release it");
  // With this argument set, the owner's hold no longer stops the request; it gets as far as
  // checking the agent, and fails there.
  EXPECT_EQ(text(hold_card(*engine_, c.id, agent, true, std::nullopt)), "agent storage is unavailable");
  const Uuid session = Uuid::v4();
  // With every session reported as not running, a takeover by a session is refused for the new
  // holder's sake, not because of the owner's hold.
  FactoryEngine::HolderChecks nobody;
  nobody.session_running = [](const Uuid&) { return false; };
  engine_->bind_holder_checks(nobody);
  EXPECT_EQ(text(hold_card(*engine_, c.id, FactoryHolder{FactoryHolder::Session{session}}, true, std::nullopt)),
            "no running terminal session " + session.to_string());

  factory_tick(*engine_);
  EXPECT_FALSE(stored(c.id).run_id);  // the factory never runs a held card
  // Releasing puts the card back in Ready and clears the hold, so a second release finds nothing
  // to give back.
  EXPECT_EQ(text(release_card_request(*engine_, c.id, std::nullopt, std::nullopt)), "Released");
  EXPECT_EQ(stored(c.id).column, FactoryColumn::Ready);
  EXPECT_FALSE(stored(c.id).hold);
  EXPECT_EQ(text(release_card_request(*engine_, c.id, std::nullopt, std::nullopt)), "the card is not held");

  // Dragged while held: a move to Backlog, Ready or Done gives it back.
  auto held = card(project, "dragged");
  ASSERT_TRUE(hold_card(*engine_, held.id, owner, false, std::nullopt));
  // Blocked is the exception among these moves: the card changes column but stays held.
  EXPECT_EQ(text(move(held, FactoryColumn::Blocked)), "Moved");
  EXPECT_TRUE(stored(held.id).hold);
  // The answer is "Released" where an unheld card would get "Moved", so the caller learns that the
  // hold ended too.
  EXPECT_EQ(text(move(held, FactoryColumn::Backlog)), "Released");
  EXPECT_FALSE(stored(held.id).hold);
  ASSERT_EQ(text(move(held, FactoryColumn::Done)), "Moved");
  EXPECT_EQ(text(hold_card(*engine_, held.id, owner, false, std::nullopt)), "the card is done; move it to Ready to work on it again");
}

TEST_F(Cards, TheSweepReleasesHoldsOfEndedHoldersAndPutsBackDroppedOnes) {
  auto project = saved(folder_project("sweep"));
  const Uuid ended = Uuid::v4(), running = Uuid::v4();
  // Shared between the test and the function kept by the engine, so a session can end after its
  // holds were taken. It cannot be ended from the start, because a hold for a session that is not
  // running is refused.
  auto ended_sessions = std::make_shared<std::set<Uuid>>();
  FactoryEngine::HolderChecks checks;
  checks.session_running = [ended_sessions](const Uuid& id) { return !ended_sessions->contains(id); };
  engine_->bind_holder_checks(checks);
  // Takes a Ready card for a session and then sets the start of the hold back by the given number
  // of seconds, so the sweep sees an old hold without the test waiting.
  auto take = [&](const std::string& title, const Uuid& session, std::int64_t age) {
    auto c = card(project, title, FactoryColumn::Ready);
    EXPECT_TRUE(hold_card(*engine_, c.id, FactoryHolder{FactoryHolder::Session{session}}, false, std::nullopt));
    auto held = stored(c.id);
    held.hold->since = Timestamp(Timestamp::now().seconds() - age, 0);
    EXPECT_TRUE(update_card(*engine_, held, false, true, std::nullopt));
    return c.id;
  };
  // The three cards separate the two conditions. "gone" has an ended session and an age of 121
  // seconds, so it is released. "young" has the same ended session but only 10 seconds, so it is
  // kept for now. "alive" is the oldest at 500 seconds but its session still runs, so age alone
  // never releases it.
  const Uuid gone = take("gone", ended, 121), young = take("young", ended, 10), alive = take("alive", running, 500);
  ended_sessions->insert(ended);
  ASSERT_TRUE(sweep_holds(*engine_));
  EXPECT_FALSE(stored(gone).hold);
  EXPECT_EQ(stored(gone).column, FactoryColumn::Ready);
  EXPECT_EQ(stored(gone).note, "Released: the session or agent that held it ended.");
  EXPECT_TRUE(stored(young).hold);
  EXPECT_TRUE(stored(alive).hold);

  // A write from a stale copy dropped a hold: the sweep puts it back.
  auto stale = stored(alive);
  // The stored card now has no hold at all, so the sweep has to know from somewhere other than the
  // card that the session held it.
  stale.hold.reset();
  ASSERT_TRUE(update_card(*engine_, stale, false, true, std::nullopt));
  ASSERT_TRUE(sweep_holds(*engine_));
  EXPECT_TRUE(stored(alive).hold);
}

TEST_F(Cards, StartRunRefusals) {
  auto project = saved(folder_project("starts"));
  auto held = card(project, "held");
  // Set only on the local copy and never saved: start_run judges the card and project it is
  // handed. The same goes for the removed, blank and Lite variants below.
  held.hold = FactoryHold{FactoryHolder{FactoryHolder::Owner{}}, Uuid::v4(), Timestamp::now(), std::nullopt, std::nullopt};
  auto lite = project;
  lite.lite = true;
  auto removed = card(project, "gone");
  removed.removed = true;
  auto blank = card(project, "blank");
  blank.title = "   ";
  struct Case {
    FactoryCard card;
    FactoryProject project;
    std::string refusal;
  };
  // The first case breaks two rules at once, a removed card in a Lite project, and the answer is
  // about the removed card, so that check comes first.
  for (const auto& test : {Case{removed, lite, "the card was deleted"},
                           Case{card(project, "lite"), lite,
                                "a Lite project's cards are worked in your own agent or terminal, not by the factory"},
                           Case{blank, project, "a card needs a title of 1-200 characters"}}) {
    auto r = start_run(*engine_, test.card, test.project, std::nullopt, std::nullopt, Internal{}, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), test.refusal);
  }
  auto r = start_run(*engine_, held, project, std::nullopt, std::nullopt, Internal{}, std::nullopt);
  ASSERT_FALSE(r);
  // The sentence begins with the holder, so only its end is compared.
  EXPECT_TRUE(r.error().to_string().ends_with("holds this card; release it before the factory runs it")) << r.error().to_string();
  auto ok = card(project, "twice");
  ASSERT_TRUE(start_run(*engine_, ok, project, std::nullopt, std::nullopt, Internal{}, std::nullopt));
  // The local copy still shows no run, so the refusal has to come from what the first start
  // recorded. This is what keeps a caller with an old copy from starting a card twice.
  EXPECT_EQ(start_run(*engine_, ok, project, std::nullopt, std::nullopt, Internal{}, std::nullopt).error().to_string(),
            "the card already has a run");
}

}  // namespace
}  // namespace wendro::factory
