#pragma once
// The durable agent engine as this start builds it: the store, the sessions, the broadcasts
// its events go out on, the agent programs of `[agents]`, and the restart continuations the
// start hands it.

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "daemon/agent/services.hpp"
#include "daemon/config/daemon_config.hpp"
#include "daemon/startup/server_state.hpp"

namespace wendro::daemon {

// `config_dir`: the folder of the daemon's configuration file; `in_cluster`: whether the
// daemon starts its cluster node (later in the start-up).
std::shared_ptr<const agent::AgentServices> make_agent_services(const std::shared_ptr<ServerState>& state,
                                                                const config::DaemonConfig& settings,
                                                                std::optional<std::filesystem::path> config_dir = std::nullopt,
                                                                bool in_cluster = false);

// Finds the turns the previous run left open (also of the agents whose session id the start
// cleared) and continues each on the loop.
// The caller keeps the arguments alive until it ends.
boost::asio::awaitable<void> continue_agent_turns(const std::shared_ptr<const agent::AgentServices>& services,
                                                  const std::set<std::string>& had_session,
                                                  const std::optional<Uuid>& this_node);

}  // namespace wendro::daemon
