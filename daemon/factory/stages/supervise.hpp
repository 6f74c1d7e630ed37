#pragma once
// One supervision pass over a run: the checks before any state's own work (a turn that has
// run for an hour goes to the owner), then the work of the run's state. Folder and forge
// projects' runs move from `queued` to `merged` here.

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/runs/steps.hpp"

namespace wendro::factory {

inline constexpr std::int64_t kTurnHourSeconds = 3600;

boost::asio::awaitable<Result<StepOutcome>> supervise_item(const FactoryEngine& engine, FactoryItem& item, Internal& internal);

}  // namespace wendro::factory
