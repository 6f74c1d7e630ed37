// Project activity: input marks a session's project active at most once every 30 seconds,
// measured from the stored time (one in the future included); no project, or an unknown one,
// changes nothing.

#include <gtest/gtest.h>

#include "daemon/project/activity.hpp"
#include "protocol/server_message/files/projects.hpp"

namespace wendro::daemon::project {
namespace {

TEST(ProjectActivity, TouchedAtMostOnceEveryThirtySeconds) {
  ProjectServices services;
  services.projects = std::make_shared<std::map<std::string, db::ProjectRow>>();
  services.lock = std::make_shared<std::shared_mutex>();
  const Uuid id = Uuid::v4();
  db::ProjectRow row;
  row.id = id.to_string();
  row.name = "site";
  row.working_dir = "/src/site";
  (*services.projects)[row.id] = row;
  const Timestamp t0(1700000000, 0);
  auto at = [&](std::int64_t seconds) { return Timestamp(t0.unix_ms() / 1000 + seconds, 0); };
  auto stored = [&] { return services.projects->at(row.id).last_active; };

  EXPECT_FALSE(touch_project_last_active(services, std::nullopt, t0));
  EXPECT_FALSE(touch_project_last_active(services, Uuid::v4(), t0));
  EXPECT_FALSE(stored());

  struct Step {
    std::int64_t at;
    bool touched;
  };
  for (auto [when, touched] : {Step{0, true}, Step{10, false}, Step{29, false}, Step{30, true}, Step{45, false}}) {
    auto reply = touch_project_last_active(services, id, at(when));
    ASSERT_EQ(reply.has_value(), touched) << "at +" << when << " s";
    if (!reply) continue;
    const auto* updated = reply->get<server_message::ProjectUpdated>();
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->project.last_active, at(when));
    EXPECT_EQ(updated->project.name, "site");
    EXPECT_EQ(stored(), at(when));
  }

  // A stored time ahead of the clock holds until the clock is 30 seconds past it.
  services.projects->at(row.id).last_active = at(1000);
  EXPECT_FALSE(touch_project_last_active(services, id, at(100)));
  EXPECT_FALSE(touch_project_last_active(services, id, at(1029)));
  EXPECT_TRUE(touch_project_last_active(services, id, at(1030)));
}

}  // namespace
}  // namespace wendro::daemon::project
