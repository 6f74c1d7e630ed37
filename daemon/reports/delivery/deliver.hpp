#pragma once
// Putting reports into an agent on the node that serves it. A `deliver_report_to_agent`
// records the report on this node's row as "queued" (or "skipped" past 20 waiting) and tries
// the agent's waiting reports at once; the waiting reports go in, up to five in one turn and a
// turn a minute at most, when the agent is idle, or to the node the agent is pinned to or runs
// on. Each row moves on only from the state it was read in, so no report goes in twice.

#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/db/engine/tables/row_readers.hpp"
#include "daemon/reports/delivery/service.hpp"
#include "protocol/server_message/agents/agents.hpp"

namespace wendro::daemon::reports {

struct ReportBatch {
  std::string message;  // the turn's text
  ReportTurnRef report;
  std::vector<db::ReportDeliveryRow> rows;
};

// The first five rows (oldest first) as one turn; none for no rows.
std::optional<ReportBatch> build_report_batch(const std::vector<db::ReportDeliveryRow>& queued);
// Idle, not waiting for an answer or a usage limit, not open in a terminal chat, and a minute
// past the last turn of reports (a last time after `now` counts as just now).
bool ready_for_reports(const DeliveryAgent& agent, bool open_in_terminal_chat, std::optional<Clock::SteadyTime> last,
                       Clock::SteadyTime now);
// The state of the first `report_delivery_accepted` among the replies.
std::optional<ReportDeliveryState> accepted_delivery_state(const std::vector<ServerMessage>& replies);
// The message of the first `error` among the replies.
std::optional<std::string> first_error_message(const std::vector<ServerMessage>& replies);

// Errors: "agent storage is unavailable", "the report is {} bytes; the limit is {}", "agent {}
// not found", the refusals of factory agents and the assistant, the table's.
boost::asio::awaitable<Result<server_message::ReportDeliveryAccepted>> deliver_report_into_agent(
    const ReportDelivery& delivery, const client_message::DeliverReportToAgent& request);

// Holds the agent's lock throughout. Succeeds also when nothing was attempted (nothing waits,
// no such agent, the agent is busy, its pinned node is away).
boost::asio::awaitable<Result<void>> deliver_waiting_reports(const ReportDelivery& delivery, const Uuid& agent_id);

}  // namespace wendro::daemon::reports
