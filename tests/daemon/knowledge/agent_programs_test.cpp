// Which account and commands the agent program checks use: the daemon's own account is checked
// without a run-as user, and each program starts as the `[agents]` settings say; the programs
// behind their newest release are marked as being updated and handed to the background updates.

#include "daemon/knowledge/requests/agent_programs.hpp"

#include <gtest/gtest.h>

#include "daemon/session/agent_program/agent_cli_version.hpp"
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

TEST(AgentCliUpdates, TheProgramsBehindAreMarkedAndHandedToTheBackgroundUpdates) {
  using daemon::session::CliVersion;
  auto& table = daemon::session::agent_cli_version_table();
  {
    std::lock_guard lock(table.mutex);
    table.entries.clear();
    table.entries[0].installed = CliVersion{2, 0, 0};
    table.entries[0].latest = CliVersion{2, 1, 0};  // behind
    table.entries[1].installed = CliVersion{0, 170, 0};
    table.entries[1].latest = CliVersion{0, 170, 0};  // up to date
    table.entries[2].installed = CliVersion{1, 0, 0};  // newest release unknown
  }
  const auto behind = outdated_agent_providers();
  EXPECT_EQ(behind, std::vector<AgentProvider>{AgentProvider::Claude});

  KnowledgeServices services;
  std::vector<std::vector<AgentProvider>> started;
  services.start_agent_cli_updates = [&](std::vector<AgentProvider> providers) { started.push_back(providers); };
  start_agent_cli_updates(services, {});
  EXPECT_TRUE(started.empty()) << "nothing behind starts nothing";
  start_agent_cli_updates(services, behind);
  EXPECT_EQ(started, std::vector<std::vector<AgentProvider>>{behind});
  std::lock_guard lock(table.mutex);
  EXPECT_TRUE(std::holds_alternative<daemon::session::CliUpdating>(table.entries[0].update));
  EXPECT_TRUE(std::holds_alternative<daemon::session::CliUpdateIdle>(table.entries[1].update));
  table.entries.clear();
}

}  // namespace
}  // namespace wendro::knowledge
