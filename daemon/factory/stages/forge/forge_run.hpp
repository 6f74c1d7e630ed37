#pragma once
// A forge project's run, state by state: the claim on the card's GitHub issue, the run's start
// (its factory OS account, the forge repository's mirror and default branch, the rules of that
// branch, the issue or the red CI report it works on, the work clone on its branch), the push
// and the pull request, CI, and the merge at the pushed head once the owner approves. The
// states that need no forge are the folder run's own steps. Each step works on the run in
// place and answers what it does next; the step task stores it.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/runs/steps.hpp"
#include "protocol/factory/internal.hpp"
#include "protocol/factory/item.hpp"
#include "protocol/factory/project.hpp"

namespace wendro::factory {

// The commit author's address of a GitHub App's bot (its login at GitHub's no-reply domain);
// the factory's own address for every other account.
std::string run_author_email(std::optional<std::string_view> github_login);

// The OS account a forge project's run works as: the card's factory account, else the
// project's (`factory_os_user`).
std::string card_run_user(const FactoryProject& project, const std::optional<std::string>& card_run_as);

// `setup`: a folder project's start, or a forge project's.
boost::asio::awaitable<Result<StepOutcome>> start_item(const FactoryEngine& engine, FactoryItem& item, Internal& internal);

// `queued` of a forge run: the run's claim comment on its GitHub issue (a board linked to the
// repository only) with the issue's "in progress" labels, then `setup`; another factory's
// earlier claim blocks the run. A card without an issue gets one opened first, which the card
// and the run keep.
boost::asio::awaitable<Result<StepOutcome>> claim_item_issue(const FactoryEngine& engine, FactoryItem& item, Internal& internal);

// `cr_open`, `ci_wait`, `review_wait` and `waiting_owner` of a forge run.
boost::asio::awaitable<Result<StepOutcome>> deliver_item(const FactoryEngine& engine, FactoryItem& item, Internal& internal);
boost::asio::awaitable<Result<StepOutcome>> ci_wait_item(const FactoryEngine& engine, FactoryItem& item, Internal& internal);
boost::asio::awaitable<Result<StepOutcome>> review_wait_item(const FactoryEngine& engine, FactoryItem& item, Internal& internal);
// The pull request followed without merging it: merged or closed by a person ends the run.
boost::asio::awaitable<Result<StepOutcome>> follow_item_pull(const FactoryEngine& engine, FactoryItem& item, Internal& internal);

// Whether CI on the run's pushed head is red (`ci_verdict` failing); forge errors are errors.
boost::asio::awaitable<Result<bool>> pushed_ci_red(const FactoryEngine& engine, const FactoryItem& item, const Internal& internal);

// The run's claim comment edited into its released form with `reason` ("merged", "failed",
// "stopped"); what fails is logged, the run's end stands.
boost::asio::awaitable<void> release_item_claim(const FactoryEngine& engine, const FactoryItem& item, Internal& internal,
                                                std::string reason);

// The claims of the runs the owner stopped since the last call (`note_stopped_run`), released
// with "stopped" and stored as released; a run busy now waits for the next call, a release the
// forge refused is logged and left to the issue sync pass.
boost::asio::awaitable<void> release_stopped_claims(const FactoryEngine& engine);

// The issue of a forge run's card closed with `comment` (a board linked to the repository
// only); never fails, problems are logged. Nothing for a folder project.
boost::asio::awaitable<void> close_item_issue(const FactoryEngine& engine, const FactoryItem& item, std::string comment);

}  // namespace wendro::factory
