// The plugin event an agent-idle notice becomes.

#include "daemon/node_admin/idle_hook_event.hpp"

#include <gtest/gtest.h>

#include "util/json/writer.hpp"

namespace wendro::daemon::node_admin {
namespace {

TEST(IdleHookEvent, KindAndPayload) {
  const Uuid session = Uuid::parse("1b4e28ba-2fa1-11d2-883f-0016d3cca427").value();
  const Uuid agent = Uuid::parse("00000000-0000-4000-8000-000000000009").value();
  server_message::AgentIdle terminal{.session_id = session, .working_dir = "/w", .detail = "waiting", .title = "ignored"};
  auto [kind, payload] = idle_hook_event(terminal);
  EXPECT_EQ(kind, PluginEvent::AgentIdle);
  EXPECT_EQ(json::to_compact(payload),
            R"({"session_id":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","agent_id":null,"session_name":null,)"
            R"("working_dir":"/w","detail":"waiting"})");

  server_message::AgentIdle of_agent{.session_id = session, .agent_id = agent, .session_name = "helper",
                                     .working_dir = "/w", .detail = "done"};
  auto [agent_kind, agent_payload] = idle_hook_event(of_agent);
  EXPECT_EQ(agent_kind, PluginEvent::AgentTurnCompleted);
  EXPECT_EQ(agent_payload.find("agent_id")->as_string(), "00000000-0000-4000-8000-000000000009");
  EXPECT_EQ(agent_payload.find("session_name")->as_string(), "helper");
}

}  // namespace
}  // namespace wendro::daemon::node_admin
