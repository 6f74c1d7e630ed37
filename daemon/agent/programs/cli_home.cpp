/*
 * Picks the home folder that holds an agent program's files: none for a sandboxed account, the
 * named account's own home when the daemon acts for everyone, and the daemon's home otherwise.
 */
#include "daemon/agent/programs/cli_home.hpp"

#include "daemon/config/programs/sandbox_registry.hpp"
#include "util/log/log.hpp"

namespace wendro::daemon::agent {

Result<std::optional<std::filesystem::path>> agent_cli_home(const platform::OsUsers& users, const std::optional<std::string>& name) {
  if (name && config::sandbox_for_user(*name)) {
    static const log::Log log("wendro_daemon::server::agent_handlers");
    log.debug("the agent runs in a sandbox container; its agent files are not readable from the host", {log::kv("user", *name)});
    return std::optional<std::filesystem::path>();
  }
  // The agent's program runs as another account only when the daemon acts for every account.
  if (name && users.acts_for_everyone()) {
    // An unknown account and one with an empty home both fail here; neither falls back to the
    // daemon's home.
    if (const auto* account = users.find(*name); account && !account->home.empty()) return std::optional(account->home);
    return failf("no home folder for {}", *name);
  }
  if (auto home = users.own_home()) return std::optional(*home);
  return fail("the daemon's account has no home folder");
}

}  // namespace wendro::daemon::agent
