// What a saved run leaves behind: its journal entries against the version stored before it,
// the reply of its agent with the ledger lines and checklist ticks it carries, the push hold
// kept only while the run waits for the owner, and nothing journalled while the flag is off.

#include "daemon/factory/journal/checklists.hpp"
#include "daemon/factory/journal/done_summaries.hpp"
#include "daemon/factory/runs/run_journal.hpp"
#include "daemon/factory/journal/card_history.hpp"
#include "daemon/factory/journal/run_history.hpp"
#include "tests/daemon/factory/board/journal_fixture.hpp"
#include "util/log/capture.hpp"

namespace wendro::factory {
namespace {

using testing::JournalFixture;
using K = FactoryEntryKind;
using S = FactoryState;

// These tests change a run or a card, store it through the fixture and read back the journal, the
// cards, the checklist and the ledger mail. An entry comes from the difference between the saved
// run and its stored version, so the order of the saves matters: a test that needs a transition
// first saves the state before it. The fixture's flags_ switch the journal, and a test that clears
// them does so before the calls that must stay silent. The later tests cover limits and card
// fields that runs and their journal depend on: goal parts, summaries and tiers.
class RunJournal : public JournalFixture {};

TEST_F(RunJournal, EachChangeOfARunWritesItsEntry) {
  auto project = saved(folder_project("journal"));
  auto run = run_of(project, "journalled");
  const Uuid card_id = run.item.card_id;
  // Starting the run has already written one entry, so the loop below counts from the entries
  // present before each change and not from zero.
  ASSERT_EQ(entries_of(card_id, K::RunStarted).size(), 1u);

  struct Case {
    const char* name;
    void (*change)(FactoryItem&);
    K kind;
    std::string text;
  };
  // The changes pile up on one run, so each case sees what the earlier ones stored. Attempts go
  // from 2 to 3 to make the second failed check a change of its own. Its limit of 1 is below the
  // attempt number, and the text then shows the larger of the two: "Attempt 3 of 3", not "3 of 1".
  const Case cases[] = {
      {"a plan", [](FactoryItem& i) { i.plan = "1. read\n2. write"; }, K::Plan, "1. read\n2. write"},
      {"a failed check within the limit", [](FactoryItem& i) { i.check_attempts = 2, i.max_check_attempts = 3; }, K::CheckFailed,
       "Attempt 2 of 3"},
      {"a failed check past the limit", [](FactoryItem& i) { i.check_attempts = 3, i.max_check_attempts = 1; }, K::CheckFailed,
       "Attempt 3 of 3"},
      {"a CI fix", [](FactoryItem& i) { i.ci_fix_attempts = 1; }, K::CiFailed, "Attempt 1 of 1"},
      {"a review",
       [](FactoryItem& i) {
         // The summary " ok " is trimmed, and each finding becomes a list line. A finding with a
         // path shows it in backticks, while the one without a path goes straight from its
         // severity to its text.
         i.review = FactoryReview{std::nullopt, {{FactorySeverity::P1, "src/a.cpp", "leaks"}, {FactorySeverity::P3, {}, "naming"}}, " ok ", {}};
       },
       K::Review, "ok\n- p1 `src/a.cpp`: leaks\n- p3: naming"},
      {"a pull request", [](FactoryItem& i) { i.pull_number = 7, i.pull_url = "https://x/7"; }, K::PullRequest, "[#7](https://x/7)"},
      {"a question (no state entry beside it)",
       [](FactoryItem& i) {
         // The question and the failed state are stored in one save, which must give a Decision
         // entry and no Failed one. An option with a description reads "b: the other"; one without
         // is just its label.
         i.decision = FactoryDecision{"Which one?", {{"a", std::nullopt}, {"b", "the other"}}};
         i.state = S::Failed;
       },
       K::Decision, "Which one?\n- a\n- b: the other"},
      {"the end", [](FactoryItem& i) { i.state = S::Abandoned, i.detail = "gave up"; }, K::Abandoned, "gave up"},
  };
  for (const auto& test : cases) {
    // The old count is the index of the first new entry: with 4 entries before the save, after[4]
    // is the one the change wrote.
    const auto before = entries(card_id).size();
    test.change(run.item);
    save(run);
    // The run's own entry, then the card's move when the run took it along.
    const auto after = entries(card_id);
    ASSERT_GT(after.size(), before) << test.name;
    EXPECT_EQ(after[before].kind, test.kind) << test.name;
    EXPECT_EQ(after[before].text, test.text) << test.name;
    EXPECT_EQ(after[before].run_id, run.item.id) << test.name;
    for (std::size_t i = before + 1; i < after.size(); ++i) EXPECT_EQ(after[i].kind, K::Moved) << test.name;
  }
  EXPECT_TRUE(entries_of(card_id, K::Failed).empty()) << "a question stands in for the failed entry";
}

TEST_F(RunJournal, APushHoldOutlivesOnlyAWaitForTheOwner) {
  auto project = saved(folder_project("holds"));
  auto run = run_of(project, "held push");
  run.item.push_hold = FactoryPushHold{FactoryPushHold::Rejected{"refused", false}};
  run.item.state = S::WaitingOwner;
  // The save takes the run by reference and may change it. The hold survives this one because the
  // state is WaitingOwner.
  save(run);
  EXPECT_TRUE(stored_run(run.item.id).item.push_hold);
  run.item.state = S::CrOpen;
  save(run);
  // Leaving WaitingOwner clears the hold in the caller's copy as well as in the store, so a later
  // save of the same object cannot bring it back.
  EXPECT_FALSE(run.item.push_hold);
  EXPECT_FALSE(stored_run(run.item.id).item.push_hold);
}

TEST_F(RunJournal, WithTheJournalOffNothingIsWrittenButTheCardStillMoves) {
  // The flags go before the run is started, so not even its RunStarted entry is written.
  flags_.clear();
  auto project = saved(folder_project("quiet"));
  auto run = run_of(project, "quiet run");
  run.item.state = S::Failed;
  run.item.detail = "no compiler";
  save(run);
  EXPECT_TRUE(entries(run.item.card_id).empty());
  // Moving the card and copying the run's detail into its note do not depend on the journal flag.
  EXPECT_EQ(stored(run.item.card_id).column, FactoryColumn::Blocked);
  EXPECT_EQ(stored(run.item.card_id).note, "no compiler");
}

// The hand-off and the merged files are the run's entries; blank or empty ones write nothing,
// and the digest of the next brief reads the card's journal back.
TEST_F(RunJournal, HandOffsFilesAndTheHistoryOfTheNextBrief) {
  auto project = saved(folder_project("files"));
  auto run = run_of(project, "files run");
  const std::size_t before = entries(run.item.card_id).size();
  // Two spaces trim to nothing and the file list is empty, so neither call may add an entry.
  record_handoff(*engine_, run.item, "  ");
  record_run_files(*engine_, run.item, {});
  EXPECT_EQ(entries(run.item.card_id).size(), before);
  record_handoff(*engine_, run.item, " state of the work ");
  record_run_files(*engine_, run.item, {"a.c", "docs/b.md"});
  auto all = entries(run.item.card_id);
  ASSERT_EQ(all.size(), before + 2);
  EXPECT_EQ(all[before].kind, FactoryEntryKind::Handoff);
  EXPECT_EQ(all[before].text, "state of the work");
  EXPECT_EQ(all[before + 1].kind, FactoryEntryKind::Files);
  EXPECT_EQ(all[before + 1].text, "a.c\ndocs/b.md");
  EXPECT_EQ(all[before + 1].author, FactoryEntryAuthor{FactoryEntryAuthor::Run{run.item.id}});

  // The journal already holds the start, the hand-off and the file list here, so an empty digest
  // shows that none of these kinds is part of it. The owner's comment added next is.
  EXPECT_EQ(card_history_for_brief(*engine_, run.item.card_id), std::nullopt);  // nothing the digest tells
  ASSERT_TRUE(add_card_comment(*engine_, run.item.card_id, "keep the old flag", FactoryEntryAuthor{FactoryEntryAuthor::Owner{}},
                               std::nullopt));
  const auto digest = card_history_for_brief(*engine_, run.item.card_id);
  ASSERT_TRUE(digest);
  EXPECT_NE(digest->find("- keep the old flag"), std::string::npos) << *digest;
  // An unknown card gives no digest, the same answer as a card with nothing to tell.
  EXPECT_EQ(card_history_for_brief(*engine_, Uuid::v4()), std::nullopt);
  // The comment is already stored, so the empty result after this comes from the flag and not from
  // an empty journal.
  flags_.clear();
  EXPECT_EQ(card_history_for_brief(*engine_, run.item.card_id), std::nullopt);
}

TEST_F(RunJournal, TheReplyOfACodingTurnGoesIntoTheJournalWithWhatItAsksFor) {
  auto project = saved(folder_project("ledger"));
  auto run = run_of(project, "goal card");
  // The doubled space and the capitals are deliberate: the agent later reports "write the tests",
  // which must still match this item.
  ASSERT_TRUE(edit_card_checklist(*engine_, run.item.card_id, {FactoryChecklistOp::Add{"Write the  Tests"}},
                                  {FactoryEntryAuthor::Owner{}}, std::nullopt));
  run.item.state = S::Coding;
  // The reply mixes marked lines with plain text, list bullets and a code fence. "Add a retry" and
  // "add a   RETRY" are equal once case and spacing are ignored, and the Part line inside the
  // fence is not read as a request.
  run.item.agent_id = agent_with_result(
      "Done.\n- Finding: the cache  is cold\nPart: Add a retry\nPart: add a   RETRY\n```\nPart: inside a fence\n```\n"
      "Message: lead: ready for review\n* Checked: write the tests\nTodo: update the docs");
  save(run);
  EXPECT_TRUE(entries_of(run.item.card_id, K::Reply).empty()) << "entering coding reads no reply";

  // Moving on from Coding is what makes the save read the agent's reply and act on its lines.
  run.item.state = S::SelfVerify;
  save(run);
  const Uuid card_id = run.item.card_id;
  ASSERT_EQ(entries_of(card_id, K::Reply).size(), 1u);
  EXPECT_EQ(entries_of(card_id, K::Reply)[0].author, FactoryEntryAuthor{FactoryEntryAuthor::Run{run.item.id}});
  ASSERT_EQ(entries_of(card_id, K::Finding).size(), 1u);
  // The run of two spaces in the reply is reduced to one.
  EXPECT_EQ(entries_of(card_id, K::Finding)[0].text, "the cache is cold");

  std::vector<FactoryCard> proposed;
  const auto all = load_cards(*engine_);
  // Every card but the run's own counts as proposed; the project started with just that one.
  for (const auto& c : *all)
    if (c.title != "goal card") proposed.push_back(c);
  ASSERT_EQ(proposed.size(), 1u) << "the same title twice, and one in a fence, give one card";
  EXPECT_EQ(proposed[0].title, "Add a retry");
  EXPECT_EQ(proposed[0].labels, std::vector<std::string>{"proposed"});
  EXPECT_EQ(proposed[0].column, FactoryColumn::Backlog);
  EXPECT_EQ(proposed[0].author, FactoryCardAuthor{FactoryCardAuthor::Planner{}});

  // Taking the mail hands over what the save queued. "Message: lead: ready for review" names its
  // recipient before the second colon.
  const auto mail = engine_->take_ledger_mail();
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_EQ(mail[0].to, "lead");
  EXPECT_EQ(mail[0].project_id, project.id);

  const auto checklist = stored(card_id).checklist;
  ASSERT_EQ(checklist.size(), 2u);
  EXPECT_TRUE(checklist[0].done) << "ticked though its case and spaces differ";
  EXPECT_EQ(checklist[0].by, FactoryEntryAuthor{FactoryEntryAuthor::Run{run.item.id}});
  EXPECT_EQ(checklist[1].text, "update the docs");
  EXPECT_EQ(entries_of(card_id, K::Checklist).back().text, "Added: update the docs");
}

TEST_F(RunJournal, MailNobodyDeliversKeepsOnlyTheNewest) {
  // The queue holds 200 messages. Of the notes 0 to 204 the oldest five, 0 to 4, are dropped,
  // which leaves "note 5" at the front.
  for (int i = 0; i < 205; ++i) engine_->add_ledger_mail({{"lead", "note " + std::to_string(i), Uuid::v4(), std::nullopt, {}, std::nullopt}});
  const auto mail = engine_->take_ledger_mail();
  ASSERT_EQ(mail.size(), 200u);
  EXPECT_EQ(mail.front().text, "note 5");
  EXPECT_EQ(mail.back().text, "note 204");
}

TEST_F(RunJournal, AGoalWithTheMostPartsTakesNoMore) {
  auto project = saved(folder_project("full goal"));
  auto goal = card(project, "goal");
  // Fills the goal to its limit through create_card, so that a further part proposed by a run has
  // no room.
  for (std::size_t i = 0; i < kMaxGoalParts; ++i) {
    NewCard n;
    n.title = fmt::format("part {}", i);
    n.project_id = n.board_id = project.id;
    n.parent_id = goal.id;
    ASSERT_TRUE(create_card(*engine_, std::move(n)));
  }
  auto part = card(project, "one more part", FactoryColumn::Ready);
  // The card of the run has to be a part of the full goal, since the refusal is about its goal. It
  // is attached by an update after its creation.
  part.parent_id = goal.id;
  ASSERT_TRUE(update_card(*engine_, part, true, true, std::nullopt));
  auto id = start_run(*engine_, stored(part.id), project, std::nullopt, std::nullopt, Internal{}, std::nullopt);
  ASSERT_TRUE(id);
  auto run = stored_run(*id);
  // Fixing is stored first together with the agent, so the save below is a step out of a working
  // state and reads the reply. The log capture starts only between the two saves.
  run.item.state = S::Fixing;
  run.item.agent_id = agent_with_result("Part: yet another part");
  save(run);
  log::Capture capture(log::Level::info);
  run.item.state = S::SelfVerify;
  save(run);
  EXPECT_NE(capture.text().find("factory run proposed a part, but its goal has the most parts allowed"), std::string::npos);
  // The two cards beyond the limit are the goal itself and the part attached by hand; the proposed
  // one was not created.
  EXPECT_EQ(load_cards(*engine_)->size(), kMaxGoalParts + 2);
}

TEST_F(RunJournal, AMergedRunsCloneThatIsNotThereIsLeftAlone) {
  auto project = saved(folder_project("clones"));
  auto run = run_of(project, "merged");
  log::Capture capture(log::Level::warn);
  run.item.state = S::Merged;
  save(run);
  // No clone was made for this run, so there is nothing to remove, and that must not be logged as
  // a failed removal.
  EXPECT_EQ(capture.text().find("could not remove a finished factory clone"), std::string::npos) << capture.text();
  EXPECT_EQ(stored(run.item.card_id).column, FactoryColumn::Done);
}

TEST_F(RunJournal, DoneCardsAreSummarizedOnceAndOnlyInTheGivenProjects) {
  auto project = saved(folder_project("summaries"));
  auto other = saved(folder_project("elsewhere"));
  auto done = card(project, "finished goal", FactoryColumn::Done);
  auto part = card(project, "its part", FactoryColumn::Done);
  // A summary names the parts of a goal, so the goal needs one: its text becomes "finished goal (1
  // parts: its part)".
  part.parent_id = done.id;
  ASSERT_TRUE(update_card(*engine_, part, true, true, std::nullopt));
  auto away = card(other, "finished elsewhere", FactoryColumn::Done);
  auto gone = card(project, "removed", FactoryColumn::Done);
  // This card is in Done and in the given project, so only its removed mark keeps it from getting
  // a summary.
  gone.removed = true;
  ASSERT_TRUE(update_card(*engine_, gone, true, true, std::nullopt));
  ASSERT_TRUE(summarize_done_cards(*engine_, {project.id}));
  EXPECT_EQ(stored(done.id).summary, "finished goal (1 parts: its part)");
  EXPECT_FALSE(stored(away.id).summary);
  EXPECT_FALSE((*load_card(*engine_, gone.id))->summary);
  auto moved = stored(done.id);
  moved.column = FactoryColumn::Ready;
  ASSERT_TRUE(update_card(*engine_, moved, true, true, std::nullopt));
  EXPECT_FALSE(stored(done.id).summary) << "leaving Done drops the summary";
  // The tick's pass: a card back in Done is summarized again.
  moved = stored(done.id);
  moved.column = FactoryColumn::Done;
  ASSERT_TRUE(update_card(*engine_, moved, true, true, std::nullopt));
  summarize_local_done_cards(*engine_, {project});
  EXPECT_TRUE(stored(done.id).summary);
  EXPECT_FALSE(engine_->take_unsummarized_done()) << "its own summary does not ask for another pass";
}

TEST_F(RunJournal, ACardsTierIsRaisedNeverLowered) {
  auto project = saved(folder_project("tiers"));
  // Each pair is the tier before and after raising to T2: a missing tier and T1 both become T2,
  // while T3 is already higher and stays.
  const std::pair<std::optional<FactoryTier>, FactoryTier> cases[] = {
      {std::nullopt, FactoryTier::T2}, {FactoryTier::T1, FactoryTier::T2}, {FactoryTier::T3, FactoryTier::T3}};
  for (const auto& [from, to] : cases) {
    auto c = card(project, "tiered");
    c.tier = from;
    ASSERT_TRUE(update_card(*engine_, c, true, true, std::nullopt));
    ASSERT_TRUE(raise_card_tier(*engine_, c.id, FactoryTier::T2));
    EXPECT_EQ(stored(c.id).tier, to);
  }
  flags_.clear();
  auto quiet = card(project, "journal off");
  // With the flag off the call still succeeds, but it leaves the card without a tier.
  ASSERT_TRUE(raise_card_tier(*engine_, quiet.id, FactoryTier::T2));
  EXPECT_FALSE(stored(quiet.id).tier);
}

}  // namespace
}  // namespace wendro::factory
