// The home of an agent program's own files: none for an account whose work runs in a sandbox
// container (the host cannot read its files), the daemon's own home otherwise.

#include <gtest/gtest.h>

#include "daemon/agent/programs/cli_home.hpp"
#include "daemon/config/programs/sandbox_registry.hpp"

namespace wendro::daemon::agent {
namespace {

TEST(AgentCliHome, ASandboxedAccountHasNoHomeOnTheHost) {
  const auto& users = platform::OsUsers::current();
  config::process_sandboxes()->set_sandboxes({{"builder", "box-1"}});
  auto sandboxed = agent_cli_home(users, std::string("Builder"));
  ASSERT_TRUE(sandboxed) << sandboxed.error().to_string();
  EXPECT_EQ(*sandboxed, std::nullopt);
  config::process_sandboxes()->set_sandboxes({});
  // Off the registry the account is an ordinary one again: a home, or the home lookup's error.
  auto host = agent_cli_home(users, std::string("Builder"));
  EXPECT_TRUE(!host || host->has_value());
}

}  // namespace
}  // namespace wendro::daemon::agent
