#pragma once
// The delivery loop of the node that holds reports: it queues every new or changed report for
// the agents that take it, starts the waiting reports of an agent that went idle, and every
// 5 s starts a pass (unless one still runs) over the pending rows that are due. Every third
// tick a pass also retries the waiting reports of every agent, every 720th it forgets rows
// older than 7 days. A failure never stops the loop or a pass.

#include <chrono>
#include <memory>
#include <set>

#include <boost/asio/awaitable.hpp>

#include "daemon/db/engine/tables/row_readers.hpp"
#include "daemon/reports/delivery/service.hpp"

namespace wendro::daemon::reports {

inline constexpr std::chrono::seconds kDeliveryTick{5};
inline constexpr std::uint32_t kWaitingRetryTicks = 3;
inline constexpr std::uint32_t kDeliveryPruneTicks = 720;
inline constexpr std::chrono::seconds kDeliveryRetryDelay{30};
inline constexpr std::chrono::hours kPinnedNodePatience{24};
inline constexpr std::chrono::hours kDeliveryRowsKept{24 * 7};

// What passes share: the nodes linked at the previous pass, and whether a pass runs.
struct DeliveryPasses {
  std::mutex mutex;
  bool running = false;
  std::set<Uuid> linked_nodes;
};

// One pass, counted `tick`; it marks `passes` as running until it ends.
boost::asio::awaitable<void> run_delivery_pass(std::shared_ptr<const ReportDelivery> delivery,
                                               std::shared_ptr<DeliveryPasses> passes, std::uint32_t tick);
// One due pending row delivered, here or through the agent's node, and its outcome recorded.
boost::asio::awaitable<Result<void>> deliver_due_report(const ReportDelivery& delivery, const db::ReportDeliveryRow& row);
// Due again in 30 s, one attempt more.
boost::asio::awaitable<Result<void>> retry_delivery_later(const ReportDelivery& delivery, const db::ReportDeliveryRow& row,
                                                          const std::string& why);
boost::asio::awaitable<void> prune_report_deliveries(const ReportDelivery& delivery);
// A stopped agent's pending and queued rows become "dropped". Never fails; logs.
boost::asio::awaitable<void> drop_stopped_agent_reports(const ReportDelivery& delivery, const Uuid& agent_id);

// Runs until the report changes or the idle agents' channel closes.
boost::asio::awaitable<void> report_delivery_loop(std::shared_ptr<const ReportDelivery> delivery);
// The loop as a task of its own on the delivery's executor.
void spawn_report_delivery(std::shared_ptr<const ReportDelivery> delivery);

}  // namespace wendro::daemon::reports
