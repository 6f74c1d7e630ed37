#pragma once
// db/notifications: notifications kept for clients to fetch, seven days and 500 rows at most.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon/db/engine/database.hpp"

namespace wendro::db {

struct NotificationRecord {
  std::string id;
  std::int64_t created_at_ms = 0;
  std::string kind;
  std::optional<std::string> session_id, node_id;
  std::string title, body;
  std::optional<std::string> project_id, level;
  std::optional<std::int64_t> resolved_at_ms;
  bool operator==(const NotificationRecord&) const = default;
};

inline constexpr std::int64_t kNotificationMaxAgeMs = 604800000;
inline constexpr std::int64_t kNotificationMaxCount = 500;

// Saves (replacing the same id), then drops rows older than seven days before it and all
// beyond the newest 500.
Result<void> save_notification(Database& db, const NotificationRecord& n);
// At most 500, created strictly after the cursor, oldest first.
Result<std::vector<NotificationRecord>> load_notifications_since(Database& db, std::int64_t cursor_ms);
Result<void> resolve_attention_notifications(Database& db, std::string_view session_id, std::int64_t resolved_ms);

}  // namespace wendro::db
