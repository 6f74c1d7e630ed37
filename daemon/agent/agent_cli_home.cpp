#include "daemon/agent/agent_cli_home.hpp"

namespace wendro::daemon::agent {

Result<std::optional<std::filesystem::path>> agent_cli_home(const platform::OsUsers& users, const std::optional<std::string>& name) {
  // The agent's program runs as another account only when the daemon acts for every account.
  if (name && users.acts_for_everyone()) {
    if (const auto* account = users.find(*name); account && !account->home.empty()) return std::optional(account->home);
    return failf("no home folder for {}", *name);
  }
  if (auto home = users.own_home()) return std::optional(*home);
  return fail("the daemon's account has no home folder");
}

}  // namespace wendro::daemon::agent
