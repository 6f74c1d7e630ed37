// The values a node starts with: a new configuration, and the [agents] and [update] tables a
// configuration without them is read as.

#include <gtest/gtest.h>

#include "config_support.hpp"
#include "daemon/config/defaults.hpp"
#include "util/platform/programs/lookup.hpp"

namespace wendro::config::test {
namespace {

TEST(Defaults, NewConfiguration) {
  const DaemonConfig c = default_daemon_config();
  EXPECT_EQ(c.bind, "0.0.0.0");
  EXPECT_EQ(c.port, 9178);
  EXPECT_EQ(c.claude_bin, program_or_name("claude"));
  if (!platform::find_on_path("claude")) {
    EXPECT_EQ(c.claude_bin, "claude");
  }
  EXPECT_EQ(c.output_keep_rows, 50000u);
  EXPECT_EQ(c.output_max_age_days, 30u);
  EXPECT_EQ(c.terminal_output_max_bytes, 256u << 20);
  EXPECT_EQ(c.drain_timeout_secs, 10u);
  EXPECT_FALSE(c.token || c.update || c.agents || c.cluster || c.pairing || c.tunnel);
  EXPECT_FALSE(c.claude_command_seeded || c.notes_vault_seeded || c.persistent_sessions || c.managed_by_app);
  EXPECT_TRUE(c.commands.empty() && c.vaults.empty() && c.allowed_origins.empty() && c.transport.plaintext_networks.empty());
  // An empty file reads as the same configuration, and writing it adds no [update] or [agents].
  EXPECT_EQ(*read_daemon_config_text(""), c);
  std::string text = *serialize_daemon_config(c);
  EXPECT_EQ(text.find("[update]"), std::string::npos) << text;
  EXPECT_EQ(text.find("[agents"), std::string::npos) << text;
}

TEST(Defaults, UpdateSectionInForceWithoutTheTable) {
  const UpdateSection u = default_update_section();
  EXPECT_EQ(u.manifest_url, default_manifest_url());
  EXPECT_FALSE(u.channel || u.token);
  EXPECT_TRUE(u.auto_check && u.auto_install && u.fetch_flags);
  EXPECT_EQ(u.interval_secs, 21600u);
  EXPECT_EQ(u.flags_interval_secs, 900u);
  // An [update] table without keys reads as the same settings.
  EXPECT_EQ(*read_ok("[update]\n").update, u);
}

TEST(Defaults, AgentsSectionLooksEachProgramUp) {
  const AgentsSection a = default_agents_section();
  const std::tuple<const ProviderSettings*, const char*, std::vector<std::string>> cases[] = {
      {&a.claude, "claude", {}},
      {&a.codex, "codex", {}},
      {&a.opencode, "opencode", {}},
      {&a.copilot, "gh", {"copilot"}},
      {&a.llama, "ollama", {"run", "llama3"}},
  };
  for (const auto& [settings, program, args] : cases) {
    EXPECT_EQ(settings->bin, program_or_name(program)) << program;
    EXPECT_EQ(settings->args, args) << program;
    EXPECT_TRUE(settings->headless_args.empty()) << program;
  }
}

}  // namespace
}  // namespace wendro::config::test
