// The framing a session team's members read around every prompt: nothing for a session outside
// a team, the worker or coordinator block, the team's standing instructions for the role, and
// the intake notice for a lead whose team has none.

#include <gtest/gtest.h>

#include "daemon/session/agent_program/team_message_framing.hpp"

namespace wendro::daemon::session {
namespace {

std::string block_of(const std::string& framed, const std::string& message) {
  return framed.substr(0, framed.size() - message.size());
}

TEST(AgentMessagingTeamFraming, MembersReadTheirRolesBlockAndNobodyElseDoes) {
  EXPECT_EQ(frame_team_message("hi \n", false, true, "orders"), "hi \n") << "not a member: unchanged, lead flag or not";

  const auto worker = frame_team_message("task", true, false, std::nullopt);
  ASSERT_TRUE(worker.ends_with("\n\ntask"));
  EXPECT_EQ(block_of(worker, "\n\ntask").size(), 333u);
  EXPECT_TRUE(worker.starts_with("[Wendro worker instruction]\nYou are a live Wendro team worker."));
  EXPECT_EQ(frame_team_message("task", true, false, " \n "), worker) << "blank instructions count as none";

  const auto lead = frame_team_message("go", true, true, std::nullopt);
  const auto coordinator_end = lead.find("[/Wendro coordinator instruction]") + 33;
  EXPECT_EQ(coordinator_end, 718u);
  ASSERT_EQ(lead.substr(coordinator_end, 2), "\n\n");
  const auto intake = lead.substr(coordinator_end + 2, lead.size() - coordinator_end - 2 - 4);
  EXPECT_EQ(intake.size(), 817u);
  EXPECT_TRUE(intake.starts_with("[Wendro intake]\n") && intake.ends_with("\n[/Wendro intake]")) << intake;
  EXPECT_TRUE(lead.ends_with("[/Wendro intake]\n\ngo"));

  const auto ordered = frame_team_message("go", true, true, "\n  ship by friday \t");
  EXPECT_EQ(ordered.substr(718), "\n\n[Team instructions]\nship by friday\n[/Team instructions]\n\ngo");
}

}  // namespace
}  // namespace wendro::daemon::session
