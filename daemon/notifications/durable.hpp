#pragma once
// Durable notifications: short records of what a user may want to see later (an idle agent, a
// finished task, a session asking for attention, a posted report), kept in the node's database
// for a week and at most 500. Raising one never holds up or fails its caller: the record is
// built at once and stored by the blocking pool; a failure is logged and the record is lost.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "daemon/db/engine/database.hpp"
#include "protocol/notification/notification_record.hpp"

namespace wendro::daemon::notifications {

// Where records are stored; without a database (or a pool) they are dropped.
struct DurableNotifications {
  db::DatabaseHandle db;
  boost::asio::thread_pool* blocking = nullptr;
};

// Stores the record on the blocking pool and returns at once. Logs WARN "failed to record
// durable notification" (`kind`, `error`) for a failed insert, "durable notification task
// panicked" for a store that broke down.
void record_durable_notification(const DurableNotifications& to, NotificationRecord record);

// A new record (new id, `now_ms`) of `kind` about `subject` (a session id or another key).
NotificationRecord notification_record(std::string kind, std::optional<std::string> subject,
                                       std::optional<std::string> node_id, std::string title, std::string body,
                                       std::int64_t now_ms);
void notify(const DurableNotifications& to, std::string kind, std::optional<std::string> subject,
            std::optional<std::string> node_id, std::string title, std::string body, std::int64_t now_ms);

}  // namespace wendro::daemon::notifications
