#pragma once
// The review stage of a folder project's run: once the check passed and the tier is known,
// whether a second agent reads the change (the rules' own verdict, the card's and the rules'
// settings, triage's advice), the reviewer started in the run's clone with the change fenced
// as data, and its answer read back: a reviewer that changed the clone waits for the owner, a
// blocking finding sends the coding agent a fix turn while attempts are left, a higher rating
// raises the run's tier.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/rules/agents.hpp"
#include "daemon/factory/runs/steps.hpp"
#include "daemon/factory/stages/run_place.hpp"
#include "protocol/factory/internal.hpp"
#include "protocol/factory/item.hpp"
#include "protocol/factory/rule_files.hpp"

namespace wendro::factory {

// The point after the check: the review decided, and the reviewer started when it runs.
boost::asio::awaitable<Result<StepOutcome>> review_after_check(const FactoryEngine& engine, FactoryItem& item, Internal& internal,
                                                               const RepoConfig& rules, const RunPlace& place, const ChangeFacts& change);

// `reviewing`, once the reviewer's turn ended.
boost::asio::awaitable<Result<StepOutcome>> read_review(const FactoryEngine& engine, FactoryItem& item, Internal& internal);

// A fresh side agent of the run (a reviewer, a stage's checker, the triage) in its clone, its
// brief sent: the side agent before it is done with, its cost kept with the run.
boost::asio::awaitable<Result<void>> send_stage_turn(const FactoryEngine& engine, FactoryItem& item, Internal& internal,
                                                     const RunPlace& place, std::string title, RoleAgent agent, std::string brief);

// The run's stage record of that id, appended when it has none.
FactoryStageRun& named_entry(FactoryItem& item, std::string_view id);

}  // namespace wendro::factory
