// One request and its reply on a held connection: which messages end the wait, how a refusal
// reads, and the limit that ends a wait the daemon never answers.

#include <gtest/gtest.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client/mcp/tool_roundtrip.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/agents/knowledge.hpp"
#include "protocol/server_message/reports.hpp"
#include "protocol/server_message/agents/teams.hpp"
#include "tests/client/scripted_daemon.hpp"
#include "util/clock.hpp"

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

// A daemon that takes the request and never answers (its link stays open for half a minute).
class SilentDaemon : public ScriptedDaemon {
 public:
  boost::asio::awaitable<chunked::WsPoll> receive() override {
    auto executor = co_await boost::asio::this_coro::executor;
    Timer timer(executor, std::chrono::seconds(30));
    boost::system::error_code ec;
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_return chunked::WsEnd{};
  }
};

TEST(ToolRoundtrip, ADaemonThatNeverAnswersEndsTheCallAtItsLimit) {
  DaemonConnection connection{std::make_unique<SilentDaemon>()};
  const auto started = std::chrono::steady_clock::now();
  auto reply = testing::run(tool_roundtrip(connection, ClientMessage::make(client_message::ListReports{}),
                                           [](const ServerMessage& m) { return m.get<sm::ReportList>() != nullptr; },
                                           std::chrono::milliseconds(200)));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().to_string(), "the Wendro daemon did not answer within 0.2 s");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

  // A request that waits on the daemon itself gets its own wait and a minute more.
  EXPECT_EQ(reply_limit_for(std::nullopt), kToolReplyLimit);
  EXPECT_EQ(reply_limit_for(60'000), kToolReplyLimit);
  EXPECT_EQ(reply_limit_for(3'600'000), std::chrono::milliseconds(3'660'000));
}

}  // namespace
}  // namespace wendro::client::mcp
