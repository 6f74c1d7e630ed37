// A card moved to another project: the rules that refuse it, the card as it arrives, what of
// its runs is cleaned up, and the request's answer.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/factory/handlers/journal_run_requests.hpp"
#include "daemon/factory/runs/relocate.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "tests/daemon/factory/board/journal_fixture.hpp"

namespace wendro::factory {
namespace {

using testing::JournalFixture;
using S = FactoryState;

// The repository is fixed to acme/web, so two projects made here differ by id, name and account.
// Callers choose whether two projects share an account by passing the same id or a fresh one.
FactoryProject forge_project(std::string name, const Uuid& account) {
  FactoryProject p;
  p.id = Uuid::v4();
  p.name = std::move(name);
  p.source.v = FactoryProjectSource::Forge{account, "acme/web"};
  return p;
}

// Every row moves a card away from project a. Rows that break two rules at once fix the order of
// the checks: the first is both on its own project and live, and the second is both live and held,
// yet each expects a single refusal.
TEST(CardMoveRules, TheFirstMatchingRuleRefuses) {
  const Uuid account = Uuid::v4();
  const auto a = forge_project("a", account), b = forge_project("b", account), other = forge_project("c", Uuid::v4());
  FactoryProject folder;
  folder.id = Uuid::v4();
  folder.source.v = FactoryProjectSource::Folder{};
  FactoryCard card;
  struct Case {
    const char* name;
    // A plain function pointer, so a row's lambda can capture nothing and may change just the card
    // it is given.
    void (*change)(FactoryCard&);
    const FactoryProject* to;
    bool live;
    // Empty means the move is allowed.
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"the same project first", [](FactoryCard&) {}, &a, true, "the card is already on a"},
      {"a live run before a hold", [](FactoryCard& c) { c.hold = FactoryHold{}; }, &b, true,
       "stop the card's run before moving it to another project"},
      {"a hold", [](FactoryCard& c) { c.hold = FactoryHold{}; }, &b, false, "release the card before moving it to another project"},
      {"a proposal", [](FactoryCard& c) { c.proposal = FactoryProjectProposal{}; }, &b, false,
       "a project proposal stays on its project: approve or delete it"},
      {"another account", [](FactoryCard&) {}, &other, false, "a card moves only between projects of the same factory account"},
      {"to a folder project", [](FactoryCard&) {}, &folder, false, std::nullopt},
      {"the same account", [](FactoryCard&) {}, &b, false, std::nullopt},
  };
  for (const auto& test : cases) {
    // Each row starts from a fresh copy; otherwise a hold set by one row would still be there to
    // refuse the later ones.
    FactoryCard c = card;
    test.change(c);
    auto r = check_card_move(c, a, *test.to, test.live);
    // Success becomes an empty optional and an error its text, so one comparison covers both
    // outcomes.
    EXPECT_EQ(r ? std::nullopt : std::optional<std::string>(r.error().to_string()), test.refusal) << test.name;
  }
}

// The fields set here are ones the move must reset or rewrite, so a value carried over by mistake
// shows up in the checks below.
TEST(CardMoveRules, TheCardArrivesInBacklogWithoutItsOldTies) {
  FactoryProject folder;
  folder.id = Uuid::v4();
  folder.source.v = FactoryProjectSource::Folder{};
  FactoryCard card;
  card.column = FactoryColumn::Blocked;
  // Trailing blanks are cut before the origin is added after one empty line: "fix it  \n\n"
  // becomes "fix it\n\nMoved from acme/web#12."
  card.body = "fix it  \n\n";
  card.runs = 3;
  card.run_as_user = "deploy";
  card.depends_on = {Uuid::v4()};
  card.note = "old note";
  auto moved = card_moved_to_project(card, folder, "k", "acme/web#12");
  EXPECT_EQ(moved.project_id, folder.id);
  // The card lands on the board that has the project's own id.
  EXPECT_EQ(moved.board_id, folder.id);
  EXPECT_EQ(moved.column, FactoryColumn::Backlog);
  EXPECT_EQ(moved.rank, "k");
  EXPECT_EQ(moved.body, "fix it\n\nMoved from acme/web#12.");
  EXPECT_EQ(moved.runs, 0u);
  EXPECT_FALSE(moved.run_as_user) << "a folder project's cards run as its own account";
  EXPECT_TRUE(moved.depends_on.empty());
  EXPECT_FALSE(moved.note);
  // A body of blanks counts as empty, so the origin line stands alone with no empty line before
  // it.
  card.body = "  ";
  EXPECT_EQ(card_moved_to_project(card, folder, "k", "acme/web#12").body, "Moved from acme/web#12.");
}

TEST(CardMoveRules, TheInventoryListsWhatIsLeftInTheOldPlace) {
  const Uuid card = Uuid::v4();
  // Builds an unsaved run of the one card. Push and pull request are set separately from the
  // state, so a run can have a branch name with or without a pushed commit.
  auto run = [&](S state, std::optional<std::string> branch, bool pushed, bool pull) {
    StoredRun r;
    r.item.id = Uuid::v4();
    r.item.card_id = card;
    r.item.state = state;
    r.item.branch = std::move(branch);
    if (pull) r.item.pull_number = 4;
    if (pushed) r.internal.pushed_sha = "abc";
    return r;
  };
  // The order matters to the checks below, which index into this list. Branch b2 belongs to two
  // runs and comes before b1, which shows that the inventory names a branch once and sorts the
  // names.
  std::vector<StoredRun> runs = {run(S::Abandoned, "b2", true, false), run(S::Merged, "b3", true, false),
                                 run(S::WaitingOwner, "b1", true, false), run(S::Failed, "b2", true, true),
                                 run(S::Failed, std::nullopt, false, false)};
  // The other failed run keeps no account of its own, and the inventory gives it the default
  // wendro-factory.
  runs[3].internal.run_as = "wendro-factory-ops";
  const auto inventory = relocation_inventory(runs, card);
  EXPECT_EQ(inventory.waiting, std::vector<Uuid>{runs[2].item.id});
  ASSERT_EQ(inventory.failed.size(), 2u);
  EXPECT_EQ(inventory.failed[0].second, "wendro-factory-ops");
  EXPECT_EQ(inventory.failed[1].second, "wendro-factory");
  // The merged run's b3 is left out although it was pushed, while the waiting run's b1 is listed
  // with the abandoned and failed runs' b2.
  EXPECT_EQ(inventory.branches, (std::vector<std::string>{"b1", "b2"}));
}

class Relocation : public JournalFixture {};

TEST_F(Relocation, AMovedCardStopsItsWaitingRunAndLandsInTheOtherBacklog) {
  auto from = saved(folder_project("from"));
  auto to = saved(folder_project("to"));
  (void)card(to, "already there");
  auto run = run_of(from, "moving");
  run.item.state = S::WaitingOwner;
  save(run);
  // Runs one move to its end on a loop of its own and flattens the answer, success text or error
  // text, into one string. The run call must come before the get, because nothing else drives the
  // coroutine.
  auto ask = [&](const Uuid& card_id, const Uuid& project_id) {
    boost::asio::io_context io;
    auto f = boost::asio::co_spawn(
        io, move_factory_card_to_project(*engine_, client_message::MoveFactoryCardToProject{card_id, project_id, std::nullopt, "m"}),
        boost::asio::use_future);
    io.run();
    auto served = f.get();
    return served ? *served : served.error().to_string();
  };
  // The refused move comes first and leaves the card as it was, so the next one can still succeed.
  // That success also shows that a run waiting for the owner does not count as live.
  EXPECT_EQ(ask(run.item.card_id, from.id), "the card is already on from");
  EXPECT_EQ(ask(run.item.card_id, to.id), "Moved to to");
  EXPECT_EQ(stored_run(run.item.id).item.state, S::Abandoned);
  const auto moved = stored(run.item.card_id);
  EXPECT_EQ(moved.project_id, to.id);
  EXPECT_EQ(moved.column, FactoryColumn::Backlog);
  EXPECT_EQ(moved.rank, "j");
  // The card lets go of its run as well; the abandoned run remains stored under its own id.
  EXPECT_FALSE(moved.run_id);

  // This run keeps the state the fixture gave it, which does count as live, so the request answers
  // with the same refusal as the rule table.
  auto busy = run_of(from, "running");
  EXPECT_EQ(ask(busy.item.card_id, to.id), "stop the card's run before moving it to another project");
}

}  // namespace
}  // namespace wendro::factory
