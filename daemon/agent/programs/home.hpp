#pragma once
// The home folder agent work on this node sees: the daemon configuration's own HOME (its
// [env] table), else the home of the account the daemon runs as, else the daemon's HOME
// variable, else ".". The Windows service account's lookups have no counterpart here.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <sys/types.h>

#include "daemon/agent/services.hpp"

namespace wendro::daemon::agent {

struct AgentHome {
  std::filesystem::path home;
  std::string user;  // the account the folder belongs to
  std::optional<uid_t> uid;
};

// Never fails. `config_env`: the configuration's [env] table; `process_home`: the daemon's own
// HOME variable (none when unset or empty).
AgentHome agent_home_dir(const std::map<std::string, std::string>& config_env,
                         const std::optional<std::string>& process_home);

// The home folder of agent work on this node when it is an existing folder.
std::optional<std::filesystem::path> local_work_home_dir(const AgentServices& services);

}  // namespace wendro::daemon::agent
