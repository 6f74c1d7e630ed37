#pragma once
// The notification a posted report raises, so that clients show it in their list of alerts.

#include <cstdint>
#include <string>

#include "daemon/reports/store.hpp"
#include "protocol/notification/notification_record.hpp"

namespace wendro::daemon::reports {

// "report:" and the report's id: the key its notification is filed under.
std::string report_notification_key(const Uuid& report_id);

// Titled with the posting task's name ("New report" without one), the report's title as the
// body, kind "report" and the report's level.
NotificationRecord report_notification(const Report& report, std::string id, std::int64_t created_at_ms);

// Records it for the clients that poll, in the background: the post does not wait for it, and a
// failure only logs.
void notify_report_posted(const ReportStore& store, const Report& report);

}  // namespace wendro::daemon::reports
