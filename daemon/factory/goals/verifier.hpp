#pragma once
// The goal verifier. A goal whose work is finished is judged from its parts and its journal
// (`goal_finished`); each tick finishes the goals whose parts are all done and starts a
// verifier run for each goal whose acceptance checks wait for one; a verifier run's report
// becomes one "verified" entry per check, and the goal is judged again.

#include <filesystem>
#include <set>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/rules/agents.hpp"
#include "daemon/factory/runs/steps.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/item.hpp"
#include "protocol/factory/project.hpp"

namespace wendro::factory {

// The goal moved by its verdict (not stored): done without a note, or review with the note
// (`kVerifyingNote` when its checks need verifying).
Result<FactoryCard> goal_finished(const FactoryEngine& engine, FactoryCard goal, const std::vector<FactoryCard>& cards);

// Goals of these projects in progress whose parts are all done go to their final column.
Result<void> finish_goals(const FactoryEngine& engine, const std::set<Uuid>& project_ids);

// Goals of these projects waiting in review get their verifier run, or the owner's manual-check
// note when a verification since the last landing did not settle them (or the project runs no
// agents); the other review goals are kept in step with their verdict. Stops at the first error.
Result<void> start_goal_verifiers(const FactoryEngine& engine, const std::set<Uuid>& project_ids);

struct VerifierOutcome {
  FactoryColumn column;
  std::optional<std::string> note;
};
// The verifier's final answer journalled on the goal, and the goal's new column and note.
Result<VerifierOutcome> record_verifier_result(const FactoryEngine& engine, const FactoryItem& run);

// The end of a verifier run's turn: the run ends and the goal goes where its verdict says.
Result<StepOutcome> finish_goal_verification(const FactoryEngine& engine, const FactoryItem& run);

// A verifier run's first turn, in its fresh clone of the target; the run then waits in planning.
boost::asio::awaitable<Result<StepOutcome>> send_verifier_turn(const FactoryEngine& engine, FactoryItem& item, Internal& internal,
                                                               const FactoryCard& goal, const RoleAgent& agent,
                                                               const std::filesystem::path& clone, const std::string& account);

}  // namespace wendro::factory
