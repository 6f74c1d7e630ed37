#pragma once
// Loggers of the database layer, one per target, created on first use.

#include <memory>
#include <string>

#include <spdlog/logger.h>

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

// The named logger, made on first use; its lines go to the daemon's log under its target.
std::shared_ptr<spdlog::logger> logger(const char* target);

}  // namespace wendro::db
