#pragma once
// db/report_deliveries: the queue of report deliveries into agents.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/engine/tables/row_readers.hpp"

namespace wendro::db {

// A new pending delivery, or new title, text and due time for a pending one.
Result<void> store_pending_delivery(Database& db, const ReportDeliveryRow& d);
Result<void> reschedule_delivery(Database& db, std::string_view report_id, std::string_view agent_id,
                                 std::int64_t due_ms);
// Queues the delivery for the agent's next idle moment (skipped at the cap); the resulting
// state and whether this call wrote it.
Result<std::pair<ReportDeliveryState, bool>> queue_report_delivery(Database& db, const ReportDeliveryRow& d,
                                                             std::uint64_t cap);
// Moves the delivery to `to` when its state is one of `from`; whether a row changed.
Result<bool> set_delivery_state(Database& db, std::string_view report_id, std::string_view agent_id,
                                const std::vector<ReportDeliveryState>& from, ReportDeliveryState to);
// The same for several of one agent's deliveries in one transaction (all or none move): how many
// rows changed.
Result<std::int64_t> set_delivery_states(Database& db, std::string_view agent_id, const std::vector<std::string>& report_ids,
                                         ReportDeliveryState from, ReportDeliveryState to);
Result<std::int64_t> drop_agent_deliveries(Database& db, std::string_view agent_id);
Result<std::int64_t> prune_report_deliveries(Database& db, std::int64_t before_ms);

Result<std::vector<ReportDeliveryRow>> deliveries_for_report(Database& db, std::string_view report_id);
Result<std::vector<ReportDeliveryRow>> queued_deliveries_for_agent(Database& db, std::string_view agent_id);
Result<std::vector<ReportDeliveryRow>> due_pending_deliveries(Database& db, std::int64_t now_ms);
Result<std::vector<std::string>> agents_with_queued_deliveries(Database& db);
// Report id -> agents it was sent, queued or delivered to, in creation order.
Result<std::map<std::string, std::vector<std::string>>> report_recipients(Database& db,
                                                                          const std::vector<std::string>& report_ids);

}  // namespace wendro::db
