#pragma once
// The unified workspace move as this start builds it: the node's project map, the store, the
// agent and project announcements, the audit log and the Scratch folder of `[agents]`.

#include <memory>

#include "daemon/agent/unified_workspace.hpp"
#include "daemon/config/daemon_config.hpp"
#include "daemon/startup/server_state.hpp"

namespace wendro::daemon {

std::shared_ptr<const agent::UnifiedMigrationServices> make_unified_migration_services(const std::shared_ptr<ServerState>& state,
                                                                                       const config::DaemonConfig& settings);

}  // namespace wendro::daemon
