// What a fresh link connection makes of the home's first replies: the auth answer found behind
// other replies, a home that closes, and one that never answers.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "daemon/factory_share/ask.hpp"
#include "tests/daemon/factory_share/scripted_home.hpp"
#include "util/client_auth/connect_node.hpp"

namespace wendro::factory_share {
namespace {
namespace asio = boost::asio;
using testing::ScriptedHome;

// A coroutine of its own, not a lambda: the lambda object would be gone before the frame runs.
asio::awaitable<ShareAuthRead> connect_and_wait(std::shared_ptr<ShareRegistry> registry, std::uint16_t port) {
  auto ws = co_await client_auth::connect_node_plain("127.0.0.1", port, std::chrono::seconds(5));
  if (!ws) co_return ws.error().to_string();
  auto node = std::make_shared<client_auth::ConnectedNode>(std::move(*ws));
  ShareAuthRead heard = co_await await_share_auth(*registry, node, std::chrono::seconds(1));
  node->socket().stream().close();
  co_return heard;
}

ShareAuthRead heard_from(const ScriptedHome& home) {
  asio::io_context io;
  auto done = asio::co_spawn(io, connect_and_wait(std::make_shared<ShareRegistry>(), home.port()), asio::use_future);
  io.run();
  return done.get();
}

TEST(ShareAuth, TheAnswerBehindOtherRepliesTheHomeClosingAndTheHomeSilent) {
  {
    ScriptedHome home({R"({"type":"keepalive_ack"})", R"({"type":"auth_result","success":false,"message":"bad credential"})"}, false);
    ShareAuthRead heard = heard_from(home);
    const auto* result = std::get_if<server_message::AuthResult>(&heard);
    ASSERT_NE(result, nullptr) << heard.index();
    EXPECT_FALSE(result->success);
    EXPECT_EQ(result->message, "bad credential");
  }
  {
    ScriptedHome home({R"({"type":"keepalive_ack"})"}, true);
    ShareAuthRead heard = heard_from(home);
    EXPECT_TRUE(std::holds_alternative<ShareClosed>(heard)) << heard.index();
  }
  {
    ScriptedHome home({R"({"type":"keepalive_ack"})"}, false);
    const auto started = std::chrono::steady_clock::now();
    ShareAuthRead heard = heard_from(home);
    EXPECT_TRUE(std::holds_alternative<ShareAuthTimedOut>(heard)) << heard.index();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
}

}  // namespace
}  // namespace wendro::factory_share
