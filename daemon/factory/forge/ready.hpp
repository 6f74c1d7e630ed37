#pragma once
// The end of a run's pipeline, ready for the owner: the change is approved by itself where the
// project lets a change of its tier merge alone, the owner is told otherwise, and the run waits
// in `review_wait`.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/runs/steps.hpp"
#include "protocol/factory/internal.hpp"
#include "protocol/factory/item.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/factory/rule_files.hpp"

namespace wendro::factory {

inline constexpr std::string_view kPullReadyKind = "factory_pull_ready";

// Approves the item (sets `approved_at` to `now`) when it has a risk tier the project lets
// merge alone; the owner's text ("Factory {delivery} (T{n}) is ready") when it is still not
// approved, none when it is. A run without a risk tier is never approved here.
std::optional<std::string> approve_or_ready_text(FactoryItem& item, const FactoryProject& project, const RepoConfig& rules,
                                                 std::string_view delivery, Timestamp now);

// The delivery named ("pull request #{}" or "branch `{}`"), then the approval or the owner's
// notice.
Result<void> approve_or_notify(const FactoryEngine& engine, FactoryItem& item, const FactoryProject& project, const RepoConfig& rules);

// CI passed on the pushed head (or the run has no forge CI): a running "ci" stage is passed,
// then the custom stages after CI and the holdout scenarios follow.
boost::asio::awaitable<Result<StepOutcome>> after_ci_step(const FactoryEngine& engine, FactoryItem& item, Internal& internal);

// The delivery named, the rules and project read, then the approval or the owner's notice.
boost::asio::awaitable<Result<StepOutcome>> pull_ready_step(const FactoryEngine& engine, FactoryItem& item, Internal& internal);

}  // namespace wendro::factory
