// The owner's actions on a run: each one's precondition and refusal, its effect, the run's
// mark held for the action and let go after it, retries as the card's next run, plan approval
// (a split into parts, or the approval turn), answers to a run's question, and the hand moves
// that run them.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/factory/cards/moves.hpp"
#include "daemon/factory/goals/completion.hpp"
#include "daemon/factory/runs/owner_actions.hpp"
#include "daemon/factory/runs/plan_split.hpp"
#include "tests/daemon/factory/board/journal_fixture.hpp"

namespace wendro::factory {
namespace {

using testing::JournalFixture;
using A = FactoryItemActionKind;
using S = FactoryState;

// Drives runs through the owner's actions against a real engine and store, with the agent's side
// replaced by a function that records each turn. run_in stores a run in a chosen state, act
// applies an action under the run's guard, and text turns the outcome into one string to compare.
// Approvals with notes, answers to questions and hand moves return an OwnerAnswer instead, which
// has to be carried out by finish_owner_answer before its turn is sent and its run stored. The
// tests then read runs and cards back from the store rather than trusting the copies they hold.
class OwnerActions : public JournalFixture {
 protected:
  void SetUp() override {
    JournalFixture::SetUp();
    FactoryEngine::AgentTurns turns;
    // The refusal comes before the recording, so sent_ holds just the turns that were accepted,
    // and a test can count them to show that a refused step sent nothing.
    turns.send = [this](Uuid agent, std::string text) -> boost::asio::awaitable<Result<void>> {
      if (refuse_turns_) co_return fail("the agent is gone");
      sent_.emplace_back(agent, text);
      co_return Result<void>{};
    };
    engine_->bind_agent_turns(std::move(turns));
    project_ = saved(folder_project("actions"));
  }
  // A run of a new card put in `state` (and given whatever `change` sets).
  StoredRun run_in(S state, void (*change)(StoredRun&) = nullptr) {
    // The run starts on a card of its own, so cases in one test don't disturb each other. The
    // state is set before the change is applied, which lets a change override it, and the run is
    // read back so that the caller sees what the store holds.
    auto run = run_of(project_, "acted on");
    run.item.state = state;
    if (change) change(run);
    save(run);
    return stored_run(run.item.id);
  }
  Result<std::string> act(const StoredRun& run, A action) {
    return with_item_guard(*engine_, project_.id, run.item.id, action, std::nullopt);
  }
  // Success and refusal both become plain text, so a single expected string in a table can stand
  // for either.
  static std::string text(const Result<std::string>& r) { return r ? *r : r.error().to_string(); }
  // The answer carried out as the request handler does: its turn sent, then the run stored.
  std::string text(const Result<OwnerAnswer>& answer) {
    // The coroutine needs a loop to run on. run() returns once there is no work left, so the
    // future is ready by the time get() is called.
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, finish_owner_answer(*engine_, answer), boost::asio::use_future);
    io.run();
    return text(done.get());
  }

  FactoryProject project_;
  std::vector<std::pair<Uuid, std::string>> sent_;
  // Set by a test to make each later turn fail. It stays set until the test ends or clears it.
  bool refuse_turns_ = false;
};

// Each case stores a run, applies one action and compares the answer and the stored state. A
// refusal must leave the state as it was; a few accepted actions, such as a merge, also keep it,
// because they just record a mark on the run.
TEST_F(OwnerActions, EachActionChecksTheRunsStateFirst) {
  auto agent = [](StoredRun& r) { r.item.agent_id = Uuid::v4(); };
  struct Case {
    // Printed with a failure, since the cases share the same lines of code.
    const char* name;
    S state;
    // A plain function pointer, so the cases can pass lambdas without captures, or null when the
    // state alone is enough.
    void (*change)(StoredRun&);
    A action;
    std::string answer;
    S after;
  };
  const Case cases[] = {
      {"abandon a failed run", S::Failed, nullptr, A::Abandon, "the item is already finished", S::Failed},
      {"abandon a run waiting on you", S::WaitingOwner, nullptr, A::Abandon, "Abandoned", S::Abandoned},
      {"take over without an agent", S::Coding, nullptr, A::TakeOver, "the item has no agent yet", S::Coding},
      {"take over a merged run", S::Merged, agent, A::TakeOver, "the factory no longer drives this item", S::Merged},
      {"take over", S::Coding, agent, A::TakeOver, "Taken over", S::WaitingOwner},
      {"merge before review", S::CiWait, nullptr, A::Merge, "only a pull request with green CI waiting for review can be merged",
       S::CiWait},
      {"merge", S::ReviewWait, nullptr, A::Merge, "Approved; the factory merges it", S::ReviewWait},
      {"merge twice", S::ReviewWait, [](StoredRun& r) { r.item.approved_at = Timestamp::now(); }, A::Merge,
       "the merge is already approved", S::ReviewWait},
      {"judge an audit not picked", S::Merged, nullptr, A::AuditFinding, "only a merged item picked for the sampling audit can be judged",
       S::Merged},
      {"judge an audit", S::Merged, [](StoredRun& r) { r.item.audit = FactoryAudit::Clean; }, A::AuditFinding, "Audit recorded",
       S::Merged},
      {"approve workflows of a refused push", S::WaitingOwner,
       [](StoredRun& r) { r.item.push_hold = FactoryPushHold{FactoryPushHold::Rejected{"no", false}}; }, A::ApproveWorkflows,
       "the run holds no workflow change to approve", S::WaitingOwner},
      {"push a workflow hold again", S::WaitingOwner,
       [](StoredRun& r) { r.item.push_hold = FactoryPushHold{FactoryPushHold::Workflows{{"ci.yml"}, "abc", ""}}; }, A::PushAgain,
       "the run has no refused push to send again", S::WaitingOwner},
      {"approve workflows", S::WaitingOwner,
       [](StoredRun& r) { r.item.push_hold = FactoryPushHold{FactoryPushHold::Workflows{{"ci.yml"}, "abc", ""}}; },
       A::ApproveWorkflows, "Approved; pushing", S::CrOpen},
      {"go on at a push not held", S::CiWait, nullptr, A::PushAgain, "only a run waiting on you at its push can go on", S::CiWait},
      {"approve a plan not waiting", S::Coding, nullptr, A::ApprovePlan, "the item has no plan waiting for approval", S::Coding},
      {"retry a running run", S::Coding, nullptr, A::Retry, "only an item waiting on you or failed can be retried", S::Coding},
      {"allow larger past the budget", S::WaitingOwner,
       [](StoredRun& r) { r.item.stop_limit = FactoryLimit{FactoryLimit::Budget{5}}; }, A::AllowLarger,
       "only a run that stopped on the size limit can be allowed a larger change", S::WaitingOwner},
      {"review comments of a folder project", S::ReviewWait, nullptr, A::AddressReview,
       "a folder project has no pull request to read comments from; send the card back with a note", S::ReviewWait},
      {"deploy a running run", S::Coding, nullptr, A::Deploy, "only a merged item can be deployed", S::Coding},
      {"deploy without a deploy command", S::Merged, nullptr, A::Deploy, "the repository harness has no `deploy` command", S::Merged},
  };
  for (const auto& test : cases) {
    auto run = run_in(test.state, test.change);
    EXPECT_EQ(text(act(run, test.action)), test.answer) << test.name;
    const auto after = stored_run(run.item.id);
    EXPECT_EQ(after.item.state, test.after) << test.name;
    // Taking the mark succeeds only if the guard has released it, after refusals as well as after
    // successes. The test now holds the mark itself, so it must clear it again.
    EXPECT_TRUE(engine_->try_mark_inflight(run.item.id)) << test.name << ": the mark was let go";
    engine_->clear_inflight(run.item.id);
  }
  // The table compares no more than the answer and the state, so the approval of held workflows is
  // repeated here to see what it stores: the hold's commit \"abc\" becomes the approved one and
  // the hold is gone.
  auto workflows = run_in(S::WaitingOwner, [](StoredRun& r) {
    r.item.push_hold = FactoryPushHold{FactoryPushHold::Workflows{{"ci.yml"}, "abc", ""}};
  });
  ASSERT_TRUE(act(workflows, A::ApproveWorkflows));
  EXPECT_EQ(stored_run(workflows.item.id).internal.workflows_approved_sha, "abc");
  EXPECT_FALSE(stored_run(workflows.item.id).item.push_hold);
}

TEST_F(OwnerActions, ABusyRunOrAnotherProjectsRunIsRefusedAndTheLoopIsWoken) {
  auto run = run_in(S::WaitingOwner);
  // The test takes the mark as a step in progress would. Abandoning is allowed in this state, so
  // the refusal that follows can come only from the mark.
  ASSERT_TRUE(engine_->try_mark_inflight(run.item.id));
  EXPECT_EQ(text(act(run, A::Abandon)), std::string(kItemBusy));
  EXPECT_EQ(stored_run(run.item.id).item.state, S::WaitingOwner) << "nothing ran";
  engine_->clear_inflight(run.item.id);

  // The run exists but belongs to project_, and asking through another project gives the same
  // answer as an unknown id.
  auto other = saved(folder_project("other"));
  EXPECT_EQ(text(with_item_guard(*engine_, other.id, run.item.id, A::Abandon, std::nullopt)),
            "no factory item " + run.item.id.to_string());

  // A failed action still lets go of the mark and wakes the loop.
  auto woken = [&] {
    // With the deadline set to the current time the wait ends at once, so its result tells whether
    // a wake was pending. Asking also uses the wake up, which is why the calls that ignore the
    // result serve to drain it.
    boost::asio::io_context io;
    auto got = boost::asio::co_spawn(io, engine_->wake().wait_until(Clock::real(), Clock::real().now_steady()),
                                     boost::asio::use_future);
    io.run();
    return got.get();
  };
  (void)woken();
  // Storing a run may wake the loop by itself, so the wake is drained again after this line. The
  // one seen at the end then comes from the refused action.
  auto finished = run_in(S::Failed);
  (void)woken();
  EXPECT_FALSE(act(finished, A::Abandon));
  EXPECT_TRUE(woken());
  EXPECT_TRUE(engine_->try_mark_inflight(finished.item.id));
  engine_->clear_inflight(finished.item.id);
}

TEST_F(OwnerActions, ARetryStartsTheCardsNextRun) {
  auto failed = run_in(S::Failed, [](StoredRun& r) { r.item.detail = "tests fail"; });
  // Storing the failed run has already put its detail on the card as a note. The retry has to
  // clear that note, which is checked below.
  EXPECT_EQ(stored(failed.item.card_id).note, "tests fail");
  EXPECT_EQ(text(act(failed, A::Retry)), "Retrying as run 2");
  const auto old = stored_run(failed.item.id).item;
  EXPECT_EQ(old.state, S::Failed) << "a failed run stays failed";
  EXPECT_EQ(old.detail, "Retried as run 2 of the card.");
  const auto card = stored(failed.item.card_id);
  // The count includes the failed run, so the new run is number 2, as the answer says.
  EXPECT_EQ(card.runs, 2u);
  EXPECT_EQ(card.column, FactoryColumn::InProgress);
  // The card now points at the new run; the old one stays in the store with its own record.
  ASSERT_TRUE(card.run_id && *card.run_id != failed.item.id);
  EXPECT_FALSE(card.note) << "the failure is not handed on as the owner's note";

  // This run stopped on the size limit with a branch already pushed, so the retry can carry on
  // from that branch instead of starting afresh.
  auto on_branch = run_in(S::WaitingOwner, [](StoredRun& r) {
    r.item.branch = "factory/abc";
    r.internal.pushed_sha = "abc";
    r.item.stop_limit = FactoryLimit{FactoryLimit::DiffLines{900, 600}};
  });
  EXPECT_EQ(text(act(on_branch, A::AllowLarger)), "Retrying as run 2 on its branch");
  // A run that was waiting on the owner is closed by the retry, unlike the failed run above, which
  // keeps its state.
  EXPECT_EQ(stored_run(on_branch.item.id).item.state, S::Abandoned);
  const auto next = stored_run(*stored(on_branch.item.card_id).run_id);
  EXPECT_EQ(next.item.branch, "factory/abc");
  // The permission belongs to the new run, so it isn't stopped by the same limit again.
  EXPECT_TRUE(next.internal.allow_larger);
}

TEST_F(OwnerActions, APlanIsApprovedWithItsNotesOrSplitIntoParts) {
  auto plan = run_in(S::PlanReview, [](StoredRun& r) {
    r.item.agent_id = Uuid::v4();
    r.item.plan = "Change the parser.";
  });
  // One byte over the limit of 65536; the same length without the extra byte is accepted further
  // down. The refusal leaves the plan waiting, so the next approval can use the same run.
  EXPECT_EQ(text(approve_plan_with_notes(*engine_, project_.id, plan.item.id, std::string(65537, 'x'), std::nullopt)),
            "the plan notes are too long");
  // Notes of white space alone count as none, so the agent gets the plain approval without an
  // empty notes block.
  EXPECT_EQ(text(approve_plan_with_notes(*engine_, project_.id, plan.item.id, " \n ", std::nullopt)), "Plan approved");
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].second, "Your plan is approved.\n\nImplement it now and commit.");
  EXPECT_EQ(stored_run(plan.item.id).item.state, S::Coding);
  // The stored run already says Coding, though the agent has only just been sent its turn. This
  // mark tells the two apart.
  EXPECT_TRUE(stored_run(plan.item.id).internal.turn_pending) << "the run waits for the turn it sent";
  EXPECT_TRUE(engine_->try_mark_inflight(plan.item.id)) << "the mark was let go after the store";
  engine_->clear_inflight(plan.item.id);

  // From here on the agent can't be reached. The notes below have exactly the longest allowed
  // length, so they pass the length check and the approval fails at the turn.
  refuse_turns_ = true;
  auto refused = run_in(S::PlanReview, [](StoredRun& r) { r.item.agent_id = Uuid::v4(); });
  EXPECT_EQ(text(approve_plan_with_notes(*engine_, project_.id, refused.item.id, std::string(65536, 'n'), std::nullopt)),
            "the agent is gone");
  // The turn is sent before the run moves on, so a failed turn leaves the plan open for another
  // approval.
  EXPECT_EQ(stored_run(refused.item.id).item.state, S::PlanReview);
  EXPECT_EQ(stored_run(refused.item.id).internal.plan_notes, std::string(65536, 'n')) << "kept for the next approval";

  // The plan carries its parts as a fenced JSON block. An entry in depends_on is a position in the
  // subtasks list, so the 0 in Second means First.
  auto split = run_in(S::PlanReview, [](StoredRun& r) {
    r.item.plan = "Two steps.\n```json\n{\"acceptance\":[{\"text\":\"it parses\"}],\"subtasks\":["
                  "{\"title\":\"First\",\"body\":\"do one\",\"tier\":\"t2\"},"
                  "{\"title\":\"Second\",\"body\":\"do two\",\"depends_on\":[0]}]}\n```";
  });
  // Turns are still refused here and the run has no agent, so this success also shows that a split
  // needs no turn.
  EXPECT_EQ(text(with_item_guard_answer(*engine_, project_.id, split.item.id, A::ApprovePlan, std::nullopt)), "Split into 2 subtask cards; this card is done when they are.");
  // The planning run ends, but its card stays in progress as the goal of the new parts.
  EXPECT_EQ(stored_run(split.item.id).item.state, S::Abandoned);
  const auto goal = stored(split.item.card_id);
  EXPECT_EQ(goal.column, FactoryColumn::InProgress);
  ASSERT_EQ(goal.acceptance.size(), 1u);
  EXPECT_EQ(goal.acceptance[0].text, "it parses");
  std::vector<FactoryCard> parts;
  const auto all = load_cards(*engine_);
  for (const auto& c : *all)
    if (c.parent_id == goal.id) parts.push_back(c);
  ASSERT_EQ(parts.size(), 2u);
  // Sorted by title so that the checks don't depend on the order in which cards are loaded; First
  // comes before Second.
  std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.title < b.title; });
  EXPECT_EQ(parts[0].tier, FactoryTier::T2);
  // Position 0 from the plan has become the id of the card made for First.
  EXPECT_EQ(parts[1].depends_on, std::vector<Uuid>{parts[0].id});
  EXPECT_EQ(parts[1].column, FactoryColumn::Ready) << "an Auto project's parts start in Ready";
}

TEST_F(OwnerActions, TooManyAcceptanceChecksRefuseTheSplit) {
  // One more than the limit of 20. Each check gets its own id, so the count is the only thing
  // wrong.
  std::vector<FactoryAcceptanceCheck> checks(21);
  for (auto& c : checks) c = {Uuid::v4(), "a check", std::nullopt};
  EXPECT_EQ(validate_acceptance_checks(checks).error().to_string(), "a goal has at most 20 acceptance checks");
  checks.resize(2);
  // Two checks are within the limit, which leaves the shared id as the fault.
  checks[1].id = checks[0].id;
  EXPECT_EQ(validate_acceptance_checks(checks).error().to_string(), "two acceptance checks share the id " + checks[0].id.to_string());
  // The ids must differ again, or the duplicate would be reported first. The command is only 14
  // characters long, so it is the line break that gets refused.
  checks[1].id = Uuid::v4();
  checks[1].verify = "make\nmake test";
  EXPECT_EQ(validate_acceptance_checks(checks).error().to_string(),
            "an acceptance check or its command is longer than 300 characters or spans lines");
}

TEST_F(OwnerActions, AnAnswerToARunsQuestionGoesToItsAgent) {
  // Gives a run an agent and an open question with one option. The state is left to run_in,
  // because the question can be answered in one state and not in another.
  auto asking = [](StoredRun& r) {
    r.item.agent_id = Uuid::v4();
    r.item.decision = FactoryDecision{"Which database?", {{"sqlite", std::nullopt}}};
    r.item.detail = "Blocked: which database?";
  };
  // A failed run with an open question blocks its card until the owner answers.
  auto run = run_in(S::Failed, asking);
  EXPECT_EQ(stored(run.item.card_id).column, FactoryColumn::Blocked);
  auto answer = [&](const StoredRun& r, std::string text) {
    return answer_factory_decision(*engine_, project_.id, r.item.id, text, std::nullopt);
  };
  EXPECT_EQ(text(answer(run, "  \n")), "pick an option or write an answer");
  EXPECT_EQ(text(answer(run, std::string(65537, 'a'))), "the answer is too long");
  // The question is the same, but the run is waiting on the owner rather than failed, so it takes
  // no answer.
  EXPECT_EQ(text(answer(run_in(S::WaitingOwner, asking), "sqlite")), "the run is not waiting for a decision");

  auto moved = run_in(S::Failed, asking);
  auto card = stored(moved.item.card_id);
  // Moving the card out of Blocked means the run's question no longer holds it up. An answer now
  // would restart a run that the card has left.
  card.column = FactoryColumn::Ready;
  ASSERT_TRUE(update_card(*engine_, card, true, true, std::nullopt));
  EXPECT_EQ(text(answer(moved, "sqlite")), "the card has moved on from this run; retry it instead");

  // The refusals above changed nothing on this run, so it can still be answered. The spaces around
  // the option are trimmed before it is sent and recorded.
  EXPECT_EQ(text(answer(run, " sqlite ")), "Sent your decision to the agent");
  // A single turn in all: none of the refused answers reached the agent.
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].second,
            "You stopped for a decision:\n```text\nWhich database?\n```\n\nThe owner decided:\n```text\nsqlite\n```\n\nGo on with "
            "the task on that basis and commit.");
  const auto after = stored_run(run.item.id).item;
  EXPECT_EQ(after.state, S::Coding);
  EXPECT_FALSE(after.decision);
  ASSERT_EQ(entries_of(run.item.card_id, FactoryEntryKind::Answer).size(), 1u);
  EXPECT_EQ(entries_of(run.item.card_id, FactoryEntryKind::Answer)[0].text, "sqlite");
}

TEST_F(OwnerActions, HandMovesMergeSendBackAndApprove) {
  // Builds the request a client sends when a card is moved by hand. Carrying out the answer
  // through text matters, since some moves send the agent a turn.
  auto move = [&](const Uuid& card_id, FactoryColumn to, std::optional<std::string> note = {}) {
    client_message::MoveFactoryCard request;
    request.card_id = card_id;
    request.column = to;
    request.note = std::move(note);
    return text(move_card_request(*engine_, request));
  };
  auto review = run_in(S::ReviewWait, [](StoredRun& r) { r.item.branch = "factory/x"; });
  EXPECT_EQ(stored(review.item.card_id).column, FactoryColumn::Review);
  // Moving a card from Review to Done approves the merge and doesn't perform it, so the run gets
  // its approval time and a second move is refused.
  EXPECT_EQ(move(review.item.card_id, FactoryColumn::Done), "Approved; the factory merges it");
  EXPECT_TRUE(stored_run(review.item.id).item.approved_at);
  EXPECT_EQ(move(review.item.card_id, FactoryColumn::Done), "the merge is already approved");

  auto back = run_in(S::ReviewWait, [](StoredRun& r) {
    r.item.agent_id = Uuid::v4();
    r.item.branch = "factory/y";
  });
  // The note holds three backticks, so the fence around it must have four; with three, the note
  // would close its own block early.
  EXPECT_EQ(move(back.item.card_id, FactoryColumn::Ready, "rename ``` the flag"), "Sent your note to the agent");
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].second,
            "The owner reviewed branch `factory/y`. Address every point below and commit; the factory takes it again.\n\n"
            "Review comments:\n````text\nrename ``` the flag\n````");
  const auto addressed = stored_run(back.item.id).item;
  EXPECT_EQ(addressed.state, S::Addressing);
  // Sending the card back counts as one round of review.
  EXPECT_EQ(addressed.review_rounds, 1u);

  auto plan = run_in(S::PlanReview, [](StoredRun& r) { r.item.agent_id = Uuid::v4(); });
  // For a plan in review, moving the card to In Progress is the approval, and the note of the move
  // becomes the plan's notes.
  EXPECT_EQ(move(plan.item.card_id, FactoryColumn::InProgress, "keep it small"), "Plan approved");
  // The last turn is compared because sent_ still holds the one from the card sent back above.
  EXPECT_EQ(sent_.back().second, "The owner approved your plan with these notes:\n```text\nkeep it small\n```\n\nImplement it now and commit.");
}

}  // namespace
}  // namespace wendro::factory
