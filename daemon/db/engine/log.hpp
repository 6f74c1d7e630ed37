#pragma once
// Logs of the database layer, one per target: the daemon's log with fields, as every module
// writes it.

#include "daemon/core/logging.hpp"

namespace wendro::db {

inline constexpr const char* kDbTarget = "wendro_daemon::db";
inline constexpr const char* kLockTarget = "wendro_daemon::db::timed_lock";
inline constexpr const char* kSessionsTarget = "wendro_daemon::db::sessions";
inline constexpr const char* kTasksTarget = "wendro_daemon::db::tasks";
inline constexpr const char* kProjectsTarget = "wendro_daemon::db::projects";
inline constexpr const char* kTeamsTarget = "wendro_daemon::db::teams";
inline constexpr const char* kAgentsTarget = "wendro_daemon::db::agents";
inline constexpr const char* kPtyHoldersTarget = "wendro_daemon::db::pty_holders";
inline constexpr const char* kCompanyTarget = "wendro_daemon::db::company";
inline constexpr const char* kAuditTarget = "wendro_daemon::audit";

// The log of one of the targets above, made on first use.
const daemon::Log& logger(const char* target);

}  // namespace wendro::db
