// Which installed plugins' MCP servers an account's coding tools get: those that run as that
// account, a plugin without a run-as account counting as the daemon's own.

#include <gtest/gtest.h>

#include "daemon/plugins/registry.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::daemon::plugins {
namespace {

InstalledPlugin mcp_plugin(std::string id, std::optional<std::string> run_as) {
  InstalledPlugin plugin;
  plugin.record.id = std::move(id);
  plugin.record.enabled = true;
  plugin.record.manifest.mcp = PluginMcpDef{{"bin/server", "mcp"}, {}};
  plugin.dir = "/plugins/" + plugin.record.id;
  plugin.run_as_user = std::move(run_as);
  return plugin;
}

TEST(PluginMcpServers, APluginWithoutARunAsAccountServesTheDaemonsOwn) {
  PluginRegistry registry(Uuid::v4(), nullptr, nullptr, "/nonexistent");
  registry.install(mcp_plugin("own", std::nullopt));
  registry.install(mcp_plugin("alices", "alice"));
  const auto own = platform::current_account();
  ASSERT_TRUE(own);
  auto names = [&](std::string_view account) {
    std::vector<std::string> out;
    for (const auto& server : registry.plugin_mcp_servers_for_account(account)) out.push_back(server.name);
    return out;
  };
  EXPECT_EQ(names(own->name), std::vector<std::string>{"wendro-plugin-own"});
  EXPECT_EQ(names("ALICE"), std::vector<std::string>{"wendro-plugin-alices"});
  EXPECT_TRUE(names("bob").empty());
  EXPECT_EQ(registry.plugin_mcp_servers_for_account(own->name)[0].program, "/plugins/own/bin/server");
}

}  // namespace
}  // namespace wendro::daemon::plugins
