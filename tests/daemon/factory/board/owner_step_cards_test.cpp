// Owner-step cards: their title and note from the step text, the script's digest, and the
// lookup that makes asking twice for the same step find the same card.

#include <gtest/gtest.h>

#include "daemon/factory/runs/owner_step_cards.hpp"
#include "daemon/factory/runs/owner_steps.hpp"
#include "tests/daemon/factory/board/journal_fixture.hpp"

namespace wendro::factory {
namespace {

// Owner steps are recognised by their text with white space folded, so differently wrapped
// requests lead to one card. The first tests call the helpers on cards in memory: titles and
// notes, the script with its digest, and the lookup among the cards a waiting card depends on. The
// OwnerStepWaits tests go through owner_step with a real engine, where the step card and the link
// to it are stored and a changed script must invalidate an approval based on the earlier one.
TEST(OwnerStepCards, TitlesFoldWhiteSpaceAndKeepAHundredCharacters) {
  EXPECT_EQ(owner_step_title(" run \n the\tmigration "), "Your step: run the migration");
  EXPECT_EQ(owner_step_note("run \n the migration"), "your step: run the migration");
  const std::string hundred(100, 'x');
  EXPECT_EQ(owner_step_title(hundred), "Your step: " + hundred);
  EXPECT_EQ(owner_step_title(hundred + "y"), "Your step: " + hundred + "...");
  // 101 characters, of which the hundredth takes two bytes. A cut at 100 bytes would split it in
  // half.
  EXPECT_EQ(owner_step_title(std::string(99, 'x') + "é!"), "Your step: " + std::string(99, 'x') + "é...") << "cut by characters";
}

TEST(OwnerStepCards, TheScriptIsTiedToItsDigest) {
  // The well-known SHA-256 test value for \"abc\", in lower-case hex.
  EXPECT_EQ(step_script("abc").sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  FactoryCard card;
  // The result says whether the card changed, so a caller can tell when there is something to
  // store. Clearing a script that isn't there changes nothing.
  EXPECT_FALSE(set_step_script(card, std::nullopt));
  EXPECT_TRUE(set_step_script(card, std::string("abc")));
  EXPECT_FALSE(set_step_script(card, std::string("abc"))) << "the same script changes nothing";
  EXPECT_TRUE(set_step_script(card, std::string("abd")));
  EXPECT_NE(card.step_script->sha256, step_script("abc").sha256);
  EXPECT_TRUE(set_step_script(card, std::nullopt));
  EXPECT_FALSE(card.step_script);
}

TEST(OwnerStepCards, AnOpenStepOfTheWaitingCardIsFoundAgain) {
  FactoryCard waiting;
  waiting.id = Uuid::v4();
  waiting.title = "Use the table";
  // The body keeps the text as the agent wrote it, line break included. Only the title and the
  // note fold it.
  const FactoryCard step = new_owner_step_card(waiting, "run  the\nmigration", std::string("echo hi"), Timestamp::now());
  EXPECT_EQ(step.column, FactoryColumn::Blocked);
  EXPECT_EQ(step.body,
            "An agent working \"Use the table\" needs this done first, and only you can do it:\n\nrun  the\nmigration\n\nMark this card "
            "done when it is. \"Use the table\" waits on it in Ready and starts again by itself.");
  // The link that makes the step findable: the lookup considers just the cards that the waiting
  // card depends on.
  waiting.depends_on = {step.id};

  struct Case {
    const char* name;
    void (*change)(FactoryCard&);
    bool found;
  };
  const Case cases[] = {
      {"as made", [](FactoryCard&) {}, true},
      {"done", [](FactoryCard& c) { c.column = FactoryColumn::Done; }, false},
      {"removed", [](FactoryCard& c) { c.removed = true; }, false},
      {"not an owner step", [](FactoryCard& c) { c.labels = {"chore"}; }, false},
      {"found by its title alone", [](FactoryCard& c) { c.note.reset(); }, true},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so one change doesn't carry over into the next.
    FactoryCard candidate = step;
    c.change(candidate);
    const std::vector<FactoryCard> cards{candidate};
    // Asked with single spaces, while the step was made with two spaces and a line break; the
    // folded forms are equal.
    EXPECT_EQ(find_owner_step(cards, waiting, "run the migration") != nullptr, c.found) << c.name;
  }
  const std::vector<FactoryCard> cards{step};
  EXPECT_EQ(find_owner_step(cards, waiting, "run another migration"), nullptr);
  // The same card without its dependency. The step is still in the list and its text matches, but
  // it isn't found.
  FactoryCard other = waiting;
  other.depends_on.clear();
  EXPECT_EQ(find_owner_step(cards, other, "run the migration"), nullptr) << "only a step the card waits on";
}

class OwnerStepWaits : public testing::JournalFixture {};

TEST_F(OwnerStepWaits, AskingAgainFindsTheSameCardAndANewScriptVoidsTheEarlierApproval) {
  flags_.insert("factory.step_run");
  auto project = folder_project("steps");
  // No script runs in this test, so the account needs only to be known to the fixture's node.
  project.runner.ops_user = "wendro-nobody-here";
  node_accounts_.insert("wendro-nobody-here");  // a project is saved only with an ops user its node has
  project = saved(project);
  const StoredRun run = run_of(project, "Use the table");
  auto first = owner_step(*engine_, run.item, "run the migration", std::string("echo one"));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->text, "waits on your step: run the migration");
  // The same step with other spacing and a new script. It must reuse the card and replace the
  // script on it.
  auto again = owner_step(*engine_, run.item, "run  the\nmigration", std::string("echo two"));
  ASSERT_TRUE(again) << again.error().to_string();

  const FactoryCard waiting = stored(run.item.card_id);
  ASSERT_EQ(waiting.depends_on.size(), 1u) << "one step card for the same step";
  const FactoryCard step = stored(waiting.depends_on[0]);
  EXPECT_EQ(step.parent_id, waiting.id) << "with checklists on, the step is a part of the card";
  ASSERT_TRUE(step.step_script);
  EXPECT_EQ(step.step_script->script, "echo two");
  // The owner saw the first script: its digest no longer approves anything.
  auto stale = approve_step_script(*engine_, step.id, step_script("echo one").sha256, std::nullopt);
  // The digest sent belongs to \"echo one\" while the card now holds \"echo two\", so the approval
  // is refused and nothing runs.
  ASSERT_FALSE(stale);
  EXPECT_NE(stale.error().to_string().find("changed"), std::string::npos) << stale.error().to_string();
}

TEST_F(OwnerStepWaits, ACardWaitingOnFiftyCardsGetsNoStepCard) {
  auto project = saved(folder_project("steps"));
  StoredRun run = run_of(project, "Busy");
  FactoryCard waiting = stored(run.item.card_id);
  // Real cards are stored for the dependencies, which brings the waiting card to the limit of 50.
  for (int i = 0; i < 50; ++i) waiting.depends_on.push_back(card(project, "dep " + std::to_string(i)).id);
  ASSERT_TRUE(update_card(*engine_, waiting, true, true, std::nullopt));
  auto asked = owner_step(*engine_, run.item, "sign in", std::nullopt);
  ASSERT_TRUE(asked) << asked.error().to_string();
  // Reaching the limit isn't an error: the call succeeds, but tells the caller that the card
  // doesn't wait on the step, and the text explains why.
  EXPECT_FALSE(asked->waits);
  EXPECT_EQ(asked->text, "the agent waits on your step, and the card waits on too many cards to add it: sign in");
  EXPECT_EQ(stored(run.item.card_id).depends_on.size(), 50u);
}

}  // namespace
}  // namespace wendro::factory
