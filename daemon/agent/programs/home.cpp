/*
 * Picks the home folder by trying sources in a fixed order and taking the first that is not empty;
 * whether that folder exists is tested only by local_work_home_dir.
 */
#include "daemon/agent/programs/home.hpp"

#include <cstdlib>

#include "util/platform/os_users.hpp"

namespace wendro::daemon::agent {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> non_empty(const std::map<std::string, std::string>& env, const char* key) {
  auto it = env.find(key);
  if (it == env.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

}  // namespace

AgentHome agent_home_dir(const std::map<std::string, std::string>& config_env, const std::optional<std::string>& process_home) {
  const auto self = platform::OsUsers::current().self;
  // The user and uid describe the account the daemon runs as, even when the folder is then taken
  // from the configuration.
  AgentHome out{.home = fs::path("."), .user = self ? self->name : std::string("unknown"), .uid = std::nullopt};
  if (self) out.uid = self->uid;
  // USERPROFILE is tried first, so it wins when the configuration sets both; an empty value counts
  // as unset.
  for (const char* key : {"USERPROFILE", "HOME"})
    if (auto value = non_empty(config_env, key)) {
      out.home = *value;
      return out;
    }
  if (self && !self->home.empty()) {
    out.home = self->home;
    return out;
  }
  if (process_home && !process_home->empty()) out.home = *process_home;
  return out;
}

std::optional<fs::path> local_work_home_dir(const AgentServices& services) {
  std::optional<std::string> process_home;
  if (const char* home = std::getenv("HOME"); home && *home) process_home = home;
  auto found = agent_home_dir(services.config_env, process_home);
  std::error_code ec;
  // The error_code overload does not throw, so an unreadable or missing path gives none.
  if (!fs::is_directory(found.home, ec)) return std::nullopt;
  return found.home;
}

}  // namespace wendro::daemon::agent
