// Agent programs: the effective Claude settings from older keys, and run command lines.

#include <gtest/gtest.h>

#include "daemon/config/programs/agent_commands.hpp"
#include "daemon/config/defaults.hpp"

namespace wendro::config::test {
namespace {

TEST(EffectiveAgents, OlderKeysFoldIntoClaude) {
  DaemonConfig c;
  c.claude_bin = "/opt/other/claude";
  EXPECT_EQ(effective_agent_settings(c).claude.bin, "/opt/other/claude");

  // The section set here carries its own claude.bin, which wins over claude_bin although the older
  // key still holds /opt/other/claude.
  c.agents = default_agents_section();
  c.agents->claude.bin = "/opt/third/claude";
  EXPECT_EQ(effective_agent_settings(c).claude.bin, "/opt/third/claude");

  // The default section leaves claude.args empty, so the older list fills in. Once the section has
  // arguments of its own they replace that list and are not joined to it: --own, with no --legacy.
  c.arguments = std::vector<std::string>{"--legacy"};
  EXPECT_EQ(effective_agent_settings(c).claude.args, std::vector<std::string>{"--legacy"});
  c.agents->claude.args = {"--own"};
  EXPECT_EQ(effective_agent_settings(c).claude.args, std::vector<std::string>{"--own"});

  DaemonConfig cmds;
  // All three names match claude whatever their case. The first entry has no arguments to give,
  // and of the other two the earlier wins, so the result is --from-command and not --second.
  cmds.commands = {{"CLAUDE", "/x/claude", {}, false}, {"Claude", "/y/claude", {"--from-command"}, true},
                   {"claude", "/z/claude", {"--second"}, true}};
  EXPECT_EQ(effective_agent_settings(cmds).claude.args, std::vector<std::string>{"--from-command"});
}

TEST(TeamAgentCommand, Lines) {
  AgentsSection a = default_agents_section();
  a.codex = {"codex", {"-i"}, {}};
  a.claude = {"claude", {"-i"}, {"-p"}};
  using Args = std::vector<std::string>;
  // A headless run takes the program's headless arguments, here -p in place of -i; Codex has none
  // set, so it keeps -i even when headless. The model follows, then the agent's own arguments,
  // giving -p --model opus --x. A custom program gets its own arguments alone.
  struct {
    TeamAgent agent;
    bool headless;
    AgentCommand want;
  } cases[] = {
      {{TeamAgent::Codex{}}, true, {"codex", {"-i"}}},
      {{TeamAgent::Claude{Args{"--x"}, "opus"}}, true, {"claude", {"-p", "--model", "opus", "--x"}}},
      {{TeamAgent::Claude{}}, false, {"claude", {"-i"}}},
      {{TeamAgent::OpenRouter{Args{"--y"}, {}}}, true, {"", {"--model", "openrouter/auto", "--y"}}},
      {{TeamAgent::Custom{"/bin/tool", Args{"--only"}}}, true, {"/bin/tool", {"--only"}}},
      {{TeamAgent::Custom{"/bin/tool", {}}}, true, {"/bin/tool", {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(team_agent_command(a, c.agent, c.headless), c.want);
  EXPECT_EQ(provider_program(a, AgentProvider::OpenRouter), "");
  EXPECT_EQ(provider_program(a, AgentProvider::Codex), "codex");
}

}  // namespace
}  // namespace wendro::config::test
