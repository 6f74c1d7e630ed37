#pragma once
// A folder project's run, state by state, from set-up to merged: the run's clone made as its
// OS account, the rules read from the folder's target branch, the set-up command, the run's
// agent and its first turn; the end of a working turn; the check and the risk tier; the
// delivery that needs no forge; and the fast-forward of the owner's branch. Each step works on
// the run in place and answers what the run does next; the step task stores it.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/briefs/engineer.hpp"
#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/runs/steps.hpp"
#include "protocol/factory/internal.hpp"
#include "protocol/factory/item.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/factory/rule_files.hpp"

namespace wendro::factory {

inline constexpr std::string_view kAuthorName = "Wendro Factory";
inline constexpr std::string_view kAuthorEmail = "factory@wendro.invalid";

// Where a folder project's run delivers: the folder, its target branch and the remote it pushes.
struct FolderTarget {
  std::string folder;
  std::string target;
  std::optional<std::string> remote;
};
Result<FolderTarget> folder_target(const FactoryProject& project);
// The account a folder run works as: the runner's account, else the daemon's own.
Result<std::string> folder_run_account(const FactoryProject& project);

// `setup`: the account, the clone on the run's branch, the rules, `setup` and the first turn.
boost::asio::awaitable<Result<StepOutcome>> start_folder_run(const FactoryEngine& engine, FactoryItem& item, Internal& internal);

struct RunPlace;  // daemon/factory/stages/run_place.hpp

// The end of every run's start, once its clone and rules stand: the rules' set-up command as the
// run's account (1,200 s), the evidence folder and tools, then the briefs of `task` (none: the
// card's own text) and the triage, verifier or first turn.
boost::asio::awaitable<Result<StepOutcome>> finish_run_start(const FactoryEngine& engine, FactoryItem& item, Internal& internal,
                                                             const RepoConfig& rules, const RunPlace& place, std::optional<TaskSource> task);

// A working turn ended: its reply's markers, then the commits it left.
boost::asio::awaitable<Result<StepOutcome>> end_working_turn(const FactoryEngine& engine, FactoryItem& item, Internal& internal);

// `self_verify`: the check (a fix turn while attempts are left), then the risk tier.
boost::asio::awaitable<Result<StepOutcome>> self_verify_step(const FactoryEngine& engine, FactoryItem& item, Internal& internal);

// `cr_open` and `ci_wait` of a folder run: the delivered commit recorded, then ready for the
// owner (approved at once when the rules let a change of its tier merge by itself).
boost::asio::awaitable<Result<StepOutcome>> deliver_folder_run(const FactoryEngine& engine, FactoryItem& item, Internal& internal);
boost::asio::awaitable<Result<StepOutcome>> folder_ready(const FactoryEngine& engine, FactoryItem& item, Internal& internal);

// `review_wait` with the owner's approval: the branch handed to the owner's folder and its
// target fast-forwarded there.
boost::asio::awaitable<Result<StepOutcome>> merge_approved_item(const FactoryEngine& engine, FactoryItem& item, Internal& internal);

}  // namespace wendro::factory
