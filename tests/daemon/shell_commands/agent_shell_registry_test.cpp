// The registry of agents' running shell commands: counts per agent and the room checks.

#include <gtest/gtest.h>

#include "daemon/shell_commands/agent_shell.hpp"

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

}  // namespace
}  // namespace wendro::daemon::shell_commands
