// Which account and commands the agent program checks use: the daemon's own account is checked
// without a run-as user, and each program starts as the `[agents]` settings say.

#include "daemon/knowledge/requests/agent_programs.hpp"

#include <gtest/gtest.h>

#include "util/platform/programs/run_as.hpp"

namespace wendro::knowledge {
namespace {

TEST(AgentCliCheckAccount, TheOwnAccountRunsAsItselfWithTheConfiguredCommands) {
  const auto own = platform::current_account();
  ASSERT_TRUE(own);
  config::DaemonConfig config;
  config::AgentsSection agents;
  agents.claude.bin = "/opt/claude";
  agents.codex.bin = "codex";
  agents.opencode.bin = "/usr/bin/opencode";
  config.agents = agents;
  for (std::optional<std::string> user : {std::optional<std::string>(), std::optional<std::string>(own->name)}) {
    config.default_session_user = user;
    auto account = agent_cli_check_account(config);
    ASSERT_TRUE(account);
    EXPECT_FALSE(account->user) << user.value_or("(none)");
    EXPECT_EQ(account->programs, (std::vector<std::pair<AgentProvider, std::string>>{
                                     {AgentProvider::Claude, "/opt/claude"},
                                     {AgentProvider::Codex, "codex"},
                                     {AgentProvider::OpenCode, "/usr/bin/opencode"}}));
  }
  config.default_session_user = "no-such-account-here";
  EXPECT_FALSE(agent_cli_check_account(config));
}

}  // namespace
}  // namespace wendro::knowledge
