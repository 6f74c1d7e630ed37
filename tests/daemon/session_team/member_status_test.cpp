// A team member's live status over a real SDK-mode session with the fake agent as its program.

#include <gtest/gtest.h>

#include "daemon/session/agent_program/sdk/input.hpp"
#include "daemon/session_team/members/status.hpp"
#include "tests/daemon/sdk_session/sdk_harness.hpp"

namespace wendro::daemon::session_team {
namespace {

using session::send_input_text;
using session::testing::count_holding;
using session::testing::joined;
using session::testing::chunks_of;
using session::testing::wait_until;

class MemberStatus : public session::testing::SdkTest {};

// A team's roster reads a member's claude program as working only while a prompt's turn runs:
// once the program has answered it waits for the next prompt, idle, and an ended program no
// longer works either.
TEST_F(MemberStatus, AClaudeMemberIsIdleBetweenTurns) {
  auto s = create(AgentProvider::Claude, {"=slow sleep 1500", "=slow reply", "=done reply", "=done exit 0"});
  ASSERT_TRUE(s);
  auto state = [&] { return member_live_status(*manager_, s->id()).state; };
  ASSERT_TRUE(send_input_text(*manager_, s->id(), "slow"));
  EXPECT_EQ(state(), MemberState::Working);
  ASSERT_TRUE(wait_until([&] { return count_holding(*s, R"("result":"echo: slow")") == 1; })) << joined(chunks_of(*s));
  EXPECT_TRUE(wait_until([&] { return state() == MemberState::Idle; }));
  ASSERT_TRUE(process_of(*s) && !process_of(*s)->exited()) << "the program waits for its next prompt";
  ASSERT_TRUE(send_input_text(*manager_, s->id(), "done"));
  ASSERT_TRUE(wait_until([&] { return count_holding(*s, "session_completed") == 1; })) << joined(chunks_of(*s));
  EXPECT_TRUE(wait_until([&] { return state() != MemberState::Working; }));
}

}  // namespace
}  // namespace wendro::daemon::session_team
