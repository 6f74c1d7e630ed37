#pragma once
// What the node knows of its agent programs: each one's installed version (its `--version`
// output) and the newest release on the npm registry under the program's release tag, kept in
// the process-wide version table. A refresh reads an installed version again once it is older
// than the caller's limit and asks the registry at most once an hour (a failed lookup too); a
// failed lookup keeps the last release seen.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/session/agent_program/agent_cli_version.hpp"
#include "protocol/agent/providers/provider.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::agent {

inline constexpr std::string_view kNpmRegistry = "https://registry.npmjs.org";
inline constexpr std::chrono::seconds kCliProbeLimit{20};
inline constexpr std::chrono::seconds kReleaseLookupEvery{3600};

struct AgentCliCheckContext {
  std::vector<std::pair<AgentProvider, std::string>> programs;  // an empty path: none
  std::string working_dir;
  std::optional<std::string> run_as_user;
  std::map<std::string, std::string> env;
  std::string registry = std::string(kNpmRegistry);  // a setting; tests use a loopback one
  boost::asio::thread_pool* blocking = nullptr;
  Clock* clock = &Clock::real();
};

struct InstalledCli {
  enum class Kind { installed, not_installed, failed } kind = Kind::not_installed;
  session::CliVersion version;
  std::string error;
};
struct ReleaseNotChecked {};
using ReleaseLookup = std::variant<ReleaseNotChecked, session::CliVersion, std::string>;  // the text: why it failed

struct AgentCliCheck {
  AgentProvider provider = AgentProvider::Claude;
  std::optional<InstalledCli> installed;  // none: the program was not run
  ReleaseLookup latest;
};

// `<program> --version` under the context's account, then the registry's dist-tags of the
// program's package; each only when asked. Blocks.
AgentCliCheck check_agent_cli(const std::string& program, const AgentCliCheckContext& context,
                              const session::KnownAgentCli& row, bool run, bool lookup);

// What a refresh pass does for one program of the table: run its `--version` (probe) and/or
// ask the registry (lookup).
struct ReleaseCheckChoice {
  const session::KnownAgentCli* row = nullptr;
  std::string program;
  bool probe = false, lookup = false;
};

// The programs a pass started at `now` checks, in table order: a program without a path is
// left out; one the table does not know yet gets both; otherwise a probe once `probe_every` has
// passed since the last one, and a lookup when none was made or more than 3599 whole seconds
// have passed since it. An instant later than `now` counts as no time since. Takes the table's
// mutex for each row's read.
std::vector<ReleaseCheckChoice> select_release_checks(const std::vector<std::pair<AgentProvider, std::string>>& programs,
                                                      std::chrono::steady_clock::time_point now,
                                                      std::chrono::steady_clock::duration probe_every);

// Brings the version table up to date for every program the node has that is due.
boost::asio::awaitable<void> refresh_agent_cli_versions(std::chrono::seconds max_age, const AgentCliCheckContext& context);
// The same refresh under the name the program updates call it by.
inline boost::asio::awaitable<void> refresh_agent_cli_releases(std::chrono::seconds max_age, const AgentCliCheckContext& context) {
  return refresh_agent_cli_versions(max_age, context);
}

}  // namespace wendro::daemon::agent
