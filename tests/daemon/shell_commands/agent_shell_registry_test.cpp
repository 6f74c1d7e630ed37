// The registry of agents' running shell commands: counts per agent and the room checks.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "daemon/shell_commands/agent_shell.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon::shell_commands {
namespace {

// A command that is not running: the registry only files it.
ShellCommandHandle idle_handle() { return ShellCommandHandle(nullptr); }

TEST(AgentShellRegistry, CountsOneAgentsCommandsAndChecksRoom) {
  AgentShellRegistry registry;
  const Uuid busy = Uuid::v4(), quiet = Uuid::v4();
  EXPECT_EQ(registry.count_agent_shells(quiet), 0u);
  std::vector<Uuid> runs;
  for (int i = 0; i < 3; ++i) {
    runs.push_back(Uuid::v4());
    registry.insert(runs.back(), busy, idle_handle());
  }
  EXPECT_EQ(registry.count_agent_shells(busy), 3u);
  EXPECT_EQ(registry.count_agent_shells(quiet), 0u);  // others' commands are not this agent's
  EXPECT_EQ(registry.check_room(busy).error().to_string(), "3 shell commands are already running in this agent");
  EXPECT_TRUE(registry.check_room(quiet));
  registry.remove(runs.front());
  EXPECT_EQ(registry.count_agent_shells(busy), 2u);
  EXPECT_TRUE(registry.check_room(busy));
  // The node's limit counts every agent.
  while (registry.size() < kMaxRunsPerNode) registry.insert(Uuid::v4(), Uuid::v4(), idle_handle());
  EXPECT_EQ(registry.check_room(quiet).error().to_string(), "16 shell commands are already running on this node");
}

// The typing guard comes first: a refused agent gets the guard's text, whatever the command.
TEST(AgentShellRequests, TheTypingGuardRefusesBeforeAnythingElse) {
  auto services = std::make_shared<AgentShellServices>();
  services->typing_block_reason = [](const Uuid&) -> std::optional<std::string> {
    return "the factory is running this agent; take the item over to type in it";
  };
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, handle_run_agent_shell(services, client_message::RunAgentShell{.agent_id = Uuid::v4(), .command = "   "}),
                                    boost::asio::use_future);
  io.run();
  auto refused = done.get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "the factory is running this agent; take the item over to type in it");
  // Without a refusal the command is checked next.
  services->typing_block_reason = [](const Uuid&) { return std::optional<std::string>(); };
  auto next = boost::asio::co_spawn(io, handle_run_agent_shell(services, client_message::RunAgentShell{.agent_id = Uuid::v4(), .command = "   "}),
                                    boost::asio::use_future);
  io.restart();
  io.run();
  EXPECT_EQ(next.get().error().to_string(), "type a command after the !");
}

// A run whose supervisor goes without reporting an end (its loop torn down, as at a daemon's
// stop) leaves the registry all the same: it no longer counts against the agent's limit.
TEST(AgentShellRequests, ARunWhoseSupervisorEndsWithoutAnExitLeavesTheRegistry) {
  platform::testing::TempDir folder;
  boost::asio::thread_pool pool(1);
  auto services = std::make_shared<AgentShellServices>();
  services->find_agent = [&](const Uuid&) -> Result<AgentShellTarget> {
    return AgentShellTarget{.workspace_dir = folder.path().string(), .run_as_user = std::nullopt};
  };
  services->blocking = &pool;
  auto registry = services->registry;
  const Uuid agent = Uuid::v4();
  {
    boost::asio::io_context io;
    auto started = boost::asio::co_spawn(
        io, handle_run_agent_shell(services, client_message::RunAgentShell{.agent_id = agent, .command = "sleep 30", .cols = 80, .rows = 24}),
        boost::asio::use_future);
    while (started.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) io.run_one_for(std::chrono::milliseconds(50));
    auto ran = started.get();
    ASSERT_TRUE(ran) << ran.error().to_string();
    EXPECT_EQ(registry->count_agent_shells(agent), 1u);
    io.poll();
  }  // the loop goes with the command's supervisor on it
  pool.join();
  EXPECT_EQ(registry->size(), 0u);
  EXPECT_TRUE(registry->check_room(agent));
}

}  // namespace
}  // namespace wendro::daemon::shell_commands
