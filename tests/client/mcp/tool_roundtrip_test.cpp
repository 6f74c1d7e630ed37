// One request and its reply on a held connection: which messages end the wait and how a
// refusal reads.

#include <gtest/gtest.h>

#include "client/mcp/tool_roundtrip.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/agents/knowledge.hpp"
#include "protocol/server_message/reports.hpp"
#include "protocol/server_message/agents/teams.hpp"
#include "tests/client/scripted_daemon.hpp"

namespace wendro::client::mcp {
namespace {

namespace sm = server_message;
using testing::ScriptedDaemon;

TEST(ToolRoundtrip, WhatEndsTheWait) {
  struct Case {
    const char* name;
    std::function<void(ScriptedDaemon&)> answer;
    std::string error;  // "" when the report list is the answer
  } cases[] = {
      {"the reply after an unrelated push", [](ScriptedDaemon& d) { d.push(sm::TeamDeleted{}); d.push(sm::ReportList{}); }, ""},
      {"error", [](ScriptedDaemon& d) { d.push(sm::Error{"no such report"}); }, "no such report"},
      {"knowledge error", [](ScriptedDaemon& d) { d.push(sm::KnowledgeError{"vault is locked"}); }, "vault is locked"},
      {"unsupported", [](ScriptedDaemon& d) { d.push(sm::UnsupportedRequest{"list_reports", "unknown kind"}); }, "error: unknown kind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto owned = std::make_unique<ScriptedDaemon>();
    owned->on_request = [&](const ClientMessage&, ScriptedDaemon& d) { c.answer(d); };
    DaemonConnection connection{std::move(owned)};
    auto reply = testing::run(tool_roundtrip(connection, ClientMessage::make(client_message::ListReports{}),
                                             [](const ServerMessage& m) { return m.get<sm::ReportList>() != nullptr; }));
    if (c.error.empty()) {
      ASSERT_TRUE(reply) << reply.error().to_string();
      EXPECT_TRUE(reply->get<sm::ReportList>());
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().to_string(), c.error);
    }
  }
}

}  // namespace
}  // namespace wendro::client::mcp
