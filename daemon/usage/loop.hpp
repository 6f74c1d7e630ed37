#pragma once
// The usage background loop: 60 s after start and then 600 s after each cycle ends, one ingest,
// then the prune of what is older than 400 days and, when that succeeded, the fold of minute
// rows older than 30 days into hours. Every failure is logged; none stops the loop.

#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/usage/usage_services.hpp"

namespace wendro::daemon::usage {

inline constexpr std::int64_t kFoldSeconds = 2'592'000;  // 30 days

// The prune with the retention cut-off (hour-floored) and, only when it succeeded, the fold.
Result<void> prune_and_fold(db::Database& db, std::int64_t now);

boost::asio::awaitable<void> usage_background_loop(std::shared_ptr<const UsageServices> services);
void start_usage_loop(const boost::asio::any_io_executor& executor, std::shared_ptr<const UsageServices> services);

}  // namespace wendro::daemon::usage
