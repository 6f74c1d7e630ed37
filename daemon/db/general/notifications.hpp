#pragma once
// db/notifications: notifications kept for clients to fetch, seven days and 500 rows at most.

#include <cstdint>
#include <string>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "protocol/notification/notification_record.hpp"

namespace wendro::db {

inline constexpr std::int64_t kNotificationMaxAgeMs = 604800000;
inline constexpr std::int64_t kNotificationMaxCount = 500;

// Saves (replacing the same id), then drops rows older than seven days before it and all
// beyond the newest 500.
Result<void> save_notification(Database& db, const NotificationRecord& n);
// At most 500, created strictly after the cursor, oldest first.
Result<std::vector<NotificationRecord>> load_notifications_since(Database& db, std::int64_t cursor_ms);
Result<void> resolve_attention_notifications(Database& db, std::string_view session_id, std::int64_t resolved_ms);

}  // namespace wendro::db
