// A person's message, retry or fresh start for an agent the factory drives is answered with the
// factory's refusal before the request's own handler runs (these services have no store, no
// programs and no pool: a handler that ran would fail another way).

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/agent/manage/handlers.hpp"
#include "daemon/agent/requests.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "daemon/server/ws/outbound/client_outbound.hpp"
#include "protocol/client_message/agents/agents.hpp"

namespace wendro::daemon::agent {
namespace {

namespace asio = boost::asio;
namespace cm = client_message;

// Compared below with the whole error text, so an error that merely contains it would not pass.
constexpr std::string_view kRefusal = "the factory is running this agent; take the item over to type in it";

// Looks the handler up by the request's kind and runs it to the end on an io_context of its own,
// so every call starts from fresh channels and an admin identity. A kind with no registered
// handler comes back as an error with different text, which the caller's text check tells apart
// from a refusal.
Result<void> serve(const server::HandlerTable& table, ClientMessage request) {
  auto items = std::make_shared<server::WriterChannel>();
  server::ClientOutbound out{items};
  auto replies = std::make_shared<server::ReplyChannel>(4);
  IdentityHandle identity = std::make_shared<ConnectionIdentity>(AdminIdentity{});
  const std::string connection = "conn-1";
  const auto* handler = table.find(request.kind);
  if (!handler) return std::unexpected(Error("no handler"));
  asio::io_context io;
  auto done = asio::co_spawn(io, (*handler)(server::RequestContext{out, replies, identity, connection, {}}, std::move(request)),
                             asio::use_future);
  // The coroutine makes progress only inside this call, so it has to come before done.get(), which
  // would otherwise wait forever. get() also rethrows what the handler threw.
  io.run();
  return done.get();
}

TEST(AgentTypingGuard, APersonsTurnRequestsForAnAgentTheFactoryDrivesAreRefused) {
  const Uuid driven = Uuid::v4();
  std::vector<Uuid> asked;
  auto services = std::make_shared<AgentServices>();
  // Records each id it is asked about, so the test can check that the guard was consulted as well
  // as what it answered.
  services->typing_block_reason = [&](const Uuid& agent_id) -> std::optional<std::string> {
    asked.push_back(agent_id);
    return agent_id == driven ? std::optional<std::string>(kRefusal) : std::nullopt;
  };
  server::HandlerTable table;
  add_agent_handlers(table, services);
  add_agent_manage_handlers(table, services);

  const std::pair<const char*, ClientMessage> requests[] = {
      {"send_agent_message", ClientMessage::make(cm::SendAgentMessage{.agent_id = driven, .text = "hello"})},
      {"retry_agent_turn", ClientMessage::make(cm::RetryAgentTurn{.agent_id = driven})},
      {"start_fresh_agent", ClientMessage::make(cm::StartFreshAgent{.agent_id = driven})},
  };
  for (const auto& [name, request] : requests) {
    const auto served = serve(table, request);
    ASSERT_FALSE(served) << name;
    EXPECT_EQ(served.error().to_string(), kRefusal) << name;
  }
  // One question per request, each about the driven agent: a guard that was skipped, asked twice
  // or given another id would change this list.
  EXPECT_EQ(asked, std::vector<Uuid>(3, driven));
}

}  // namespace
}  // namespace wendro::daemon::agent
