#pragma once
// The start of a folder project's work once its clone is set up: the stages the run passes,
// a triage turn when the rules cannot tell which of them a card needs, then the first turn,
// a plan or the code; and the ends of the triage and planning turns. A plan within the tier
// the project approves by itself is approved at once (split into part cards when it lists
// subtasks), a riskier one waits for the owner.

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/briefs/engineer.hpp"
#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/runs/steps.hpp"
#include "daemon/factory/stages/run_place.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/internal.hpp"
#include "protocol/factory/item.hpp"
#include "protocol/factory/rule_files.hpp"

namespace wendro::factory {

// The briefs kept, the stage list laid out, then the triage turn or the first turn.
boost::asio::awaitable<Result<StepOutcome>> launch_folder_run(const FactoryEngine& engine, FactoryItem& item, Internal& internal,
                                                              const RepoConfig& rules, const RunPlace& place, const BriefInputs& brief);

// The plan stage decided and the kept brief sent, once; the run's agent made when it has none.
boost::asio::awaitable<Result<StepOutcome>> send_first_turn(const FactoryEngine& engine, FactoryItem& item, Internal& internal,
                                                            const RepoConfig& rules, const RunPlace& place);

// `triaging` and `planning`, once their turn ended.
boost::asio::awaitable<Result<StepOutcome>> read_triage(const FactoryEngine& engine, FactoryItem& item, Internal& internal);
boost::asio::awaitable<Result<StepOutcome>> read_plan(const FactoryEngine& engine, FactoryItem& item, Internal& internal);

// The first line that, after list markers, starts with `Risk:` and names T0 to T3.
std::optional<FactoryTier> plan_risk_tier(std::string_view plan);

}  // namespace wendro::factory
