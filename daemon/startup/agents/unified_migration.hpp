#pragma once
// The unified workspace move as this start builds it: the node's project map, the store, the
// agent and project announcements, the audit log and the Scratch folder of `[agents]`.

#include <memory>

#include "daemon/agent/workspace/unified.hpp"
#include "daemon/config/daemon_config.hpp"
#include "daemon/startup/server_state.hpp"
#include "protocol/project/project.hpp"

namespace wendro::daemon {

// A project row made on this node: into the node's project table and the store (a failed
// write is logged), announced to the clients; the project as they see it.
Project persist_project_row(ServerState& state, const db::ProjectRow& row, bool is_new);

std::shared_ptr<const agent::UnifiedMigrationServices> make_unified_migration_services(const std::shared_ptr<ServerState>& state,
                                                                                       const config::DaemonConfig& settings);

}  // namespace wendro::daemon
