#pragma once
// Bringing outdated agent programs up to date: each one's own updater ("update" for Claude Code
// and Codex, "upgrade" for OpenCode) runs, one at a time on the node, under the account agent
// work runs as; the outcome per program lands in the process-wide version table where clients
// read it, the versions are read again, an update that left the old version in place is
// reported as failed, and the cached model lists of the programs that changed are dropped.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/agent/services.hpp"
#include "daemon/session/agent_program/agent_cli_version.hpp"
#include "protocol/agent/providers/provider.hpp"

namespace wendro::daemon::agent {

inline constexpr std::chrono::seconds kAgentCliUpdateLimit{300};

// The programs one update run works with; an empty path counts as absent.
struct AgentCliEnv {
  std::string working_dir;
  std::vector<std::pair<AgentProvider, std::string>> programs;
  std::optional<std::string> run_as_user;
};

// The provider's program in the run's list; empty when it has none.
std::string agent_cli_program(const AgentCliEnv& env, AgentProvider provider);

struct AgentCliUpdater {
  boost::asio::thread_pool* blocking = nullptr;
  std::shared_ptr<AsyncMutex> lock;  // the node's one update at a time
  // Reads every program's installed and newest version again into the version table.
  std::function<boost::asio::awaitable<void>()> refresh_versions;
  // Drops the provider's cached model list.
  std::function<void(AgentProvider)> drop_models;
  std::chrono::seconds limit = kAgentCliUpdateLimit;
};

// Whether an updated provider counts as updated: false (its state then `Failed` with the
// note, and a WARN) when the table shows its installed version still older than the newest.
// `entries` is the version table's map, its mutex held by the caller.
bool check_update_took_effect(AgentProvider provider, std::map<std::uint8_t, session::AgentCliEntry>& entries,
                            const AgentCliEnv& env);

// Runs the updates in `providers` order; the providers that were updated.
boost::asio::awaitable<std::vector<AgentProvider>> update_outdated_agent_clis(const AgentCliUpdater& updater,
                                                                              const AgentCliEnv& env,
                                                                              const std::vector<AgentProvider>& providers);

}  // namespace wendro::daemon::agent
