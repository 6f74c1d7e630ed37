// The notification a posted report raises.

#include "daemon/reports/notification.hpp"

#include <gtest/gtest.h>

namespace wendro::daemon::reports {
namespace {

// Converts one report into a notification twice, changing the report in between, so the second
// half shows the title, level and project following the report's current fields. The
// notification's `session_id` carries a key built from the report id, not a terminal session.
TEST(ReportNotification, TitleBodyKeyAndLevel) {
  Report report{.id = Uuid::parse("1b4e28ba-2fa1-11d2-883f-0016d3cca427").value(),
                .project_id = Uuid::parse("00000000-0000-4000-8000-000000000007").value(),
                .level = ReportLevel::Warning,
                .title = "Disk nearly full"};
  auto plain = report_notification(report, "n1", 1700000000000);
  EXPECT_EQ(plain.title, "New report");
  EXPECT_EQ(plain.body, "Disk nearly full");
  EXPECT_EQ(plain.kind, "report");
  EXPECT_EQ(plain.level, "warning");
  EXPECT_EQ(plain.session_id, "report:1b4e28ba-2fa1-11d2-883f-0016d3cca427");
  EXPECT_EQ(plain.session_id, report_notification_key(report.id));
  EXPECT_EQ(plain.project_id, "00000000-0000-4000-8000-000000000007");
  EXPECT_FALSE(plain.node_id);
  EXPECT_FALSE(plain.resolved_at_ms);
  EXPECT_EQ(plain.created_at_ms, 1700000000000);

  // Without a task name the title is the fixed text "New report"; once a name is set, it takes
  // that place.
  report.task_name = "Nightly backup";
  report.project_id.reset();
  report.level = ReportLevel::Info;
  auto from_task = report_notification(report, "n2", 1);
  EXPECT_EQ(from_task.title, "Nightly backup");
  EXPECT_FALSE(from_task.project_id);
  EXPECT_EQ(from_task.level, "info");
}

}  // namespace
}  // namespace wendro::daemon::reports
