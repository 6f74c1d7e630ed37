#pragma once
// The owner's own stages of a folder project's run, `[stages.<id>]` of the rules with a `kind`:
// after the check, after the review or after CI, in id order, each run once per commit it
// passed at. A command stage runs its command in the run's clone as the run's account; an
// agent stage has a fresh read-only agent check the change against its prompt. A failure sends
// the coding agent a fix turn while the stage's attempts last, then stops the run.

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/runs/steps.hpp"
#include "daemon/factory/stages/run_place.hpp"
#include "protocol/factory/internal.hpp"
#include "protocol/factory/item.hpp"
#include "protocol/factory/rule_files.hpp"

namespace wendro::factory {

// The custom stages of the point the change reached, then what follows the point: the review
// after `check`, the delivery after `review`, ready for the owner after `ci`.
boost::asio::awaitable<Result<StepOutcome>> advance_stages(const FactoryEngine& engine, FactoryItem& item, Internal& internal,
                                                           const RepoConfig& rules, const RunPlace& place, const ChangeFacts& change,
                                                           StageAfter point);

// What follows a verified change: the custom stages after the check, then the review.
boost::asio::awaitable<Result<StepOutcome>> later_stages(const FactoryEngine& engine, FactoryItem& item, Internal& internal,
                                                         const RepoConfig& rules, const RunPlace& place, const ChangeFacts& change);

// `stage_command`, and `stage_agent` once its agent's turn ended.
boost::asio::awaitable<Result<StepOutcome>> run_command_stage(const FactoryEngine& engine, FactoryItem& item, Internal& internal);
boost::asio::awaitable<Result<StepOutcome>> read_agent_stage(const FactoryEngine& engine, FactoryItem& item, Internal& internal);

}  // namespace wendro::factory
