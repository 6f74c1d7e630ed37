#include "daemon/reports/notification.hpp"

#include "daemon/notifications/durable.hpp"

namespace wendro::daemon::reports {

namespace {

const char* level_name(ReportLevel l) {
  switch (l) {
    case ReportLevel::Success: return "success";
    case ReportLevel::Warning: return "warning";
    case ReportLevel::Error: return "error";
    case ReportLevel::Info: break;
  }
  return "info";
}

}  // namespace

std::string report_notification_key(const Uuid& report_id) { return "report:" + report_id.to_string(); }

NotificationRecord report_notification(const Report& report, std::string id, std::int64_t created_at_ms) {
  NotificationRecord n;
  n.id = std::move(id);
  n.created_at_ms = created_at_ms;
  n.kind = "report";
  n.session_id = report_notification_key(report.id);
  n.title = report.task_name.value_or("New report");
  n.body = report.title;
  if (report.project_id) n.project_id = report.project_id->to_string();
  n.level = level_name(report.level);
  return n;
}

void notify_report_posted(const ReportStore& store, const Report& report) {
  notifications::record_durable_notification({store.database(), &store.blocking()},
                                             report_notification(report, Uuid::v4().to_string(), Timestamp::now().unix_ms()));
}

}  // namespace wendro::daemon::reports
