// The goal verifier over a real store: goals whose parts are done finish, a goal's acceptance
// checks get one verifier run per landing, its report moves the goal, and a verification that
// did not settle the checks (or a project whose agents never run) leaves them to the owner.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/goals/completion.hpp"
#include "daemon/factory/goals/verifier.hpp"
#include "daemon/factory/journal/entries.hpp"
#include "tests/daemon/factory/board/journal_fixture.hpp"

namespace wendro::factory {
namespace {

using testing::JournalFixture;

class GoalVerifier : public JournalFixture {
 protected:
  void SetUp() override {
    JournalFixture::SetUp();
    project_ = saved(folder_project("goals"));
  }
  // A goal in review waiting for its checks to be verified.
  FactoryCard waiting_goal(const FactoryProject& project, std::vector<FactoryAcceptanceCheck> checks) {
    // The Review column together with the verifying note is what makes a goal wait for its
    // verifier. The card is created plain and then updated, since the card helper sets neither
    // checks nor a note.
    FactoryCard goal = card(project, "Goal", FactoryColumn::Review);
    goal.acceptance = std::move(checks);
    goal.note = std::string(kVerifyingNote);
    auto r = update_card(*engine_, goal, true, true, std::nullopt);
    EXPECT_TRUE(r) << r.error().to_string();
    return r.value_or(goal);
  }
  // Looks only through the runs of project_, so a goal in another project would give an empty list
  // here whatever runs it has.
  std::vector<StoredRun> runs_of(const Uuid& card_id) {
    std::vector<StoredRun> out;
    auto runs = factory_project_items(*engine_, project_.id);
    EXPECT_TRUE(runs);
    for (auto& r : runs.value_or(std::vector<StoredRun>{}))
      if (r.item.card_id == card_id) out.push_back(std::move(r));
    return out;
  }
  // Takes one step of a run the way the engine does, by id from the store, with
  // finish_goal_verification as the whole step. The run has to be saved beforehand, and it must
  // not be in flight already. A failed ASSERT here leaves only this helper, not the test that
  // called it.
  void verifier_step(const Uuid& run_id) {
    ASSERT_TRUE(engine_->try_mark_inflight(run_id));
    AdvanceRun advance = [](const FactoryEngine& engine, FactoryItem& item, Internal&) -> boost::asio::awaitable<Result<StepOutcome>> {
      co_return finish_goal_verification(engine, item);
    };
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, run_step_task(engine_, run_id, std::move(advance)), boost::asio::use_future);
    io.run();
    done.get();
  }
  Result<void> pass() { return start_goal_verifiers(*engine_, {project_.id}); }

  FactoryProject project_;
  // a_ fills the optional last field and b_ leaves it empty, so a goal with both covers the two
  // forms of a check.
  const FactoryAcceptanceCheck a_{Uuid::v4(), "a holds", "true"};
  const FactoryAcceptanceCheck b_{Uuid::v4(), "b holds", std::nullopt};
};

TEST_F(GoalVerifier, AGoalWhosePartsAreDoneFinishesByItsVerdict) {
  FactoryCard goal = card(project_, "Goal", FactoryColumn::InProgress);
  FactoryCard first = card(project_, "first", FactoryColumn::Done);
  // The parent id is what makes a card a part of the goal. With one part done and one still ready,
  // the goal must not move.
  first.parent_id = goal.id;
  first.tier = FactoryTier::T2;
  ASSERT_TRUE(update_card(*engine_, first, true, true, std::nullopt));
  FactoryCard second = card(project_, "second", FactoryColumn::Ready);
  second.parent_id = goal.id;
  ASSERT_TRUE(update_card(*engine_, second, true, true, std::nullopt));
  ASSERT_TRUE(finish_goals(*engine_, {project_.id}));
  EXPECT_EQ(stored(goal.id).column, FactoryColumn::InProgress) << "a part is still open";

  second.column = FactoryColumn::Done;
  ASSERT_TRUE(update_card(*engine_, second, true, true, std::nullopt));
  // A random id stands for a project this node does not run. The goal is ready to finish by now,
  // so only the list of projects passed in holds it back.
  ASSERT_TRUE(finish_goals(*engine_, {Uuid::v4()}));
  EXPECT_EQ(stored(goal.id).column, FactoryColumn::InProgress) << "another node's project";
  ASSERT_TRUE(finish_goals(*engine_, {project_.id}));
  // The goal carries no acceptance checks of its own. Its verdict is a review by the owner, not
  // Done, although both parts are done.
  EXPECT_EQ(stored(goal.id).column, FactoryColumn::Review);
  EXPECT_EQ(stored(goal.id).note, "all parts landed: read each part's diff and accept it");
}

TEST_F(GoalVerifier, OneVerifierRunPerLandingAndItsReportMovesTheGoal) {
  const FactoryCard goal = waiting_goal(project_, {a_, b_});
  ASSERT_TRUE(pass());
  auto runs = runs_of(goal.id);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].internal.verify);
  EXPECT_EQ(stored(goal.id).column, FactoryColumn::InProgress);
  // The first pass moved the goal to InProgress and left a run that has not ended, so this pass
  // must not start another.
  ASSERT_TRUE(pass());
  EXPECT_EQ(runs_of(goal.id).size(), 1u) << "a goal with a running verifier is left alone";

  // Both checks pass: the goal is done, each check journalled by the run.
  StoredRun run = runs[0];
  // The step loads the run from the store, so the state and the agent with its report are set on
  // the copy and saved first.
  run.item.state = FactoryState::Planning;
  // The report is a JSON block inside ordinary text, matched to the checks by id. Only a_ comes
  // with evidence, which is why its journal text below ends in "exit 0" and the one for b_ stops
  // after the verdict.
  run.item.agent_id = agent_with_result("Checked.\n```json\n{\"verified\": [{\"id\": \"" + a_.id.to_string() +
                                        "\", \"passed\": true, \"evidence\": \"exit 0\"}, {\"id\": \"" + b_.id.to_string() +
                                        "\", \"passed\": true}]}\n```");
  save(run);
  verifier_step(run.item.id);
  EXPECT_EQ(stored(goal.id).column, FactoryColumn::Done);
  // The verifier's run ends as Abandoned even though every check passed. The result lives in the
  // goal's column and journal, not in the state of the run.
  EXPECT_EQ(stored_run(run.item.id).item.state, FactoryState::Abandoned);
  auto verified = entries_of(goal.id, FactoryEntryKind::Verified);
  ASSERT_EQ(verified.size(), 2u);
  // The test does not rely on the order of the two entries, so it puts the one for a_ first.
  if (verified[0].check_id != a_.id) std::swap(verified[0], verified[1]);
  EXPECT_EQ(verified[0].check_id, a_.id);
  EXPECT_EQ(verified[0].passed, true);
  EXPECT_EQ(verified[0].run_id, run.item.id);
  EXPECT_EQ(verified[0].text, "a holds: passes (verifier). exit 0");
  EXPECT_EQ(verified[1].text, "b holds: passes (verifier)");
}

TEST_F(GoalVerifier, AVerificationThatDidNotSettleTheChecksGoesToTheOwnerOnce) {
  const FactoryCard goal = waiting_goal(project_, {a_});
  ASSERT_TRUE(pass());
  StoredRun run = runs_of(goal.id).at(0);
  run.item.state = FactoryState::Abandoned;  // it ended without a report
  save(run);
  waiting_goal(project_, {});  // another goal without checks in review waits as it is
  // Puts the goal back as it was before its verifier started: in review, unclaimed and with the
  // verifying note. Only the ended run in the store now tells the next pass that a verification
  // was already tried.
  FactoryCard back = stored(goal.id);
  back.column = FactoryColumn::Review;
  back.claimed_by.reset();
  back.note = std::string(kVerifyingNote);
  ASSERT_TRUE(update_card(*engine_, back, true, true, std::nullopt));

  ASSERT_TRUE(pass());
  EXPECT_EQ(runs_of(goal.id).size(), 1u) << "no second verifier since the last landing";
  EXPECT_EQ(stored(goal.id).note, kCheckYourselfNote);
  // A pass that wrote the same note again would change this time, which comparing the text alone
  // would not show.
  const Timestamp noted = stored(goal.id).updated_at;
  ASSERT_TRUE(pass());
  EXPECT_EQ(stored(goal.id).updated_at, noted) << "the note is stored once";

  // A new landing calls for a fresh verification.
  record_card_entries(*engine_, stored(goal.id), {{FactoryEntryKind::Merged, {FactoryEntryAuthor::Factory{}}, "", std::nullopt,
                                                   std::nullopt, std::nullopt, std::nullopt, std::nullopt}});
  // The Merged entry is newer than the ended run, so that run no longer counts and a second one
  // starts. The goal is picked up although its note now hands the checks to the owner.
  ASSERT_TRUE(pass());
  EXPECT_EQ(runs_of(goal.id).size(), 2u);
}

TEST_F(GoalVerifier, ALiteProjectsGoalIsLeftToTheOwner) {
  FactoryProject lite = saved(folder_project("lite"));
  // The flag is set on the saved project and stored directly. The pass must then change only the
  // goal's note and create no run.
  lite.lite = true;
  ASSERT_TRUE(store_project(*engine_, lite));
  const FactoryCard goal = waiting_goal(lite, {a_});
  ASSERT_TRUE(start_goal_verifiers(*engine_, {lite.id}));
  EXPECT_EQ(stored(goal.id).note, kCheckYourselfNote);
  EXPECT_TRUE(factory_project_items(*engine_, lite.id).value().empty());
}

}  // namespace
}  // namespace wendro::factory
