/*
 * Runs one pass over a run and answers with the step to take next. The checks come in a fixed
 * order: the guard may settle the pass, then a pending turn holds the run or sends it to the
 * owner, then the working states share one ending, and only then does the run's state pick its
 * handler. Forge runs look in their own table first and fall through to the common one for the
 * states they share with folder runs.
 */
#include "daemon/factory/stages/supervise.hpp"

#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/stages/context_guard.hpp"
#include "daemon/factory/stages/custom.hpp"
#include "daemon/factory/stages/first_turn.hpp"
#include "daemon/factory/stages/folder_run.hpp"
#include "daemon/factory/stages/forge/forge_run.hpp"
#include "daemon/factory/stages/holdouts.hpp"
#include "daemon/factory/forge/ready.hpp"
#include "daemon/factory/stages/review.hpp"

namespace wendro::factory {
namespace {

using S = FactoryState;

bool is_working_state(FactoryState s) {
  return s == S::Coding || s == S::Fixing || s == S::CiFixing || s == S::Addressing || s == S::ResolvingConflicts;
}

}  // namespace

boost::asio::awaitable<Result<StepOutcome>> supervise_item(const FactoryEngine& engine, FactoryItem& item, Internal& internal) {
  auto guarded = co_await guard_agent_turn(engine, item, internal);
  if (!guarded) co_return std::unexpected(std::move(guarded.error()));
  if (*guarded) co_return std::move(**guarded);
  if (internal.turn_pending) {
    // At 3,599 seconds after sending the run still waits; at 3,600 it goes to the owner. A pending
    // turn without a recorded send time just keeps waiting.
    if (internal.turn_sent_at && Timestamp::now().seconds() - internal.turn_sent_at->seconds() >= kTurnHourSeconds)
      co_return StepOutcome{StepOutcome::WaitOwner{
          "the agent's turn has not finished in 60 minutes; open its agent to see where it stopped"}};
    co_return StepOutcome{StepOutcome::Continue{}};
  }
  if (is_working_state(item.state)) co_return co_await end_working_turn(engine, item, internal);
  if (item.account_id) {
    // The states a forge project's run works on its forge; the others are every run's.
    switch (item.state) {
      // Queued, CrOpen, CiWait and ReviewWait also have cases in the switch below, so this one
      // must come first, or a forge run would take the folder steps.
      case S::Queued:
        co_return co_await claim_item_issue(engine, item, internal);
      case S::CrOpen:
        co_return co_await deliver_item(engine, item, internal);
      case S::CiWait:
        co_return co_await ci_wait_item(engine, item, internal);
      case S::ReviewWait:
        co_return co_await review_wait_item(engine, item, internal);
      case S::WaitingOwner:
        co_return co_await follow_item_pull(engine, item, internal);
      default:
        break;
    }
  }
  switch (item.state) {
    case S::Queued:
      // Only the state changes on this pass; set-up itself is the work of a pass that finds the
      // run in Setup.
      co_return StepOutcome{StepOutcome::SetState{S::Setup}};
    case S::Setup:
      co_return co_await start_item(engine, item, internal);
    case S::SelfVerify:
      co_return co_await self_verify_step(engine, item, internal);
    case S::Triaging:
      co_return co_await read_triage(engine, item, internal);
    case S::Planning:
      co_return co_await read_plan(engine, item, internal);
    case S::Reviewing:
      co_return co_await read_review(engine, item, internal);
    case S::CrOpen:
      co_return co_await deliver_folder_run(engine, item, internal);
    case S::CiWait:
      co_return co_await after_ci_step(engine, item, internal);  // a folder has no forge CI
    case S::StageCommand:
      co_return co_await run_command_stage(engine, item, internal);
    case S::StageAgent:
      co_return co_await read_agent_stage(engine, item, internal);
    case S::Holdouts:
      co_return co_await run_holdouts(engine, item, internal);
    case S::ReviewWait:
      if (item.approved_at) co_return co_await merge_approved_item(engine, item, internal);
      co_return StepOutcome{StepOutcome::Continue{}};
    default:
      // A folder run waiting for the owner ends here, as do states with no step of their own.
      co_return StepOutcome{StepOutcome::Continue{}};
  }
}

}  // namespace wendro::factory
