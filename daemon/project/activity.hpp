#pragma once
// A project's last activity: input reaching one of its sessions marks the project active, at
// most once every 30 seconds, measured from the stored time. The new time goes into the node's
// project table at once, into the store in the background, and back to the sender as
// `project_updated`.

#include <chrono>
#include <optional>

#include "daemon/project/handlers.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/timestamp.hpp"

namespace wendro::daemon::project {

inline constexpr std::chrono::seconds kProjectTouchInterval{30};

// `project_updated` with the project's new `last_active`, or nothing: no project, an unknown
// one, or one touched less than 30 seconds ago (a stored time in the future counts as recent).
// The check and the change are made under the table's write lock, so a concurrent update is
// never undone. Never fails.
std::optional<ServerMessage> touch_project_last_active(const ProjectServices& services,
                                                       const std::optional<Uuid>& project_id, Timestamp now);

// Stores the project's new time on the blocking pool and returns at once; a failure is logged
// ("failed to persist project last_active", with project_id and error).
void persist_project_last_active(const ProjectServices& services, const std::string& project_id, Timestamp last_active);

}  // namespace wendro::daemon::project
