#pragma once
// The plugins of this node: the registry over the node's database and configuration, its
// reconcile loop, and the listeners that hand session, agent and task events to plugin hooks.

#include <filesystem>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "daemon/plugins/registry.hpp"
#include "daemon/server/http/routes/router.hpp"

namespace wendro::daemon {

struct ServerState;

// Creates the registry, starts its reconcile loop and the five hook listeners on `executor`.
std::shared_ptr<plugins::PluginRegistry> start_plugins(const boost::asio::any_io_executor& executor,
                                                       const std::filesystem::path& data_dir, const ServerState& state);

// One listener per event channel (sessions created and exited, agents working and idle, task
// runs), each handing its events to the plugin hooks without waiting for them.
void spawn_plugin_hook_forwarders(const boost::asio::any_io_executor& executor,
                                  const std::shared_ptr<plugins::PluginRegistry>& registry, const ServerState& state);

// POST /plugin/azure-devops over the node's Azure DevOps accounts (none: every call is 404).
server::Handler plugin_api_route(const ServerState& state);

}  // namespace wendro::daemon
