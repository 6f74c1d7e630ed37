#pragma once
// Which agents take a posted or changed report, and the pending rows that queue it for them.
// A report is queued only in its first two minutes; each change then moves the rows' due time
// to 20 s after it, never beyond 120 s after the report was made.

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "daemon/reports/delivery/service.hpp"

namespace wendro::daemon::reports {

inline constexpr std::chrono::seconds kReportQueueWindow{120};
inline constexpr std::chrono::seconds kReportQuietPeriod{20};

// Reports go automatically only to an agent that asked for them (auto-delivery on, a tag in
// common), that neither the factory runs nor is the assistant, and whose own session did not
// post the report. Tags compare exactly. A report is held to its account: it goes only into an
// agent of that account, or, filed under the daemon's own account (system and admin posts),
// into any agent that asked for it; another account's post never becomes a turn of an agent.
bool agent_takes_report(const DeliveryAgent& agent, const Report& report, std::string_view daemon_account);
// The earlier of 20 s after the last change and 120 s after the report was made.
Timestamp delivery_due_at(const Report& report);

// One pending row per agent that takes the report, in the agents' stored order; a row that
// already left "pending" stays as it is. The first failed store ends the call.
boost::asio::awaitable<Result<void>> queue_report_for_agents(const ReportDelivery& delivery, const Report& report);

}  // namespace wendro::daemon::reports
