/*
 * Builds notification records and hands them to a thread pool to be saved. The call notify joins
 * the two steps, while notification_record and record_durable_notification also serve alone.
 * Nothing comes back to the caller, so the log is the one place where a failed save shows.
 */
#include "daemon/notifications/durable.hpp"

#include <exception>

#include <boost/asio/post.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/db/general/notifications.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::notifications {

namespace {

const Log& log() {
  static const Log l("wendro_daemon::notifications");
  return l;
}

}  // namespace

void record_durable_notification(const DurableNotifications& to, NotificationRecord record) {
  if (!to.db || !to.blocking) return;
  // The task owns its database handle and the record, so the caller and `to` may be gone when it
  // runs; the pool itself must still exist when this posts.
  boost::asio::post(*to.blocking, [db = to.db, record = std::move(record)] {
    // An exception that escaped a handler on an Asio thread pool would terminate the process.
    try {
      if (auto stored = db::save_notification(*db, record); !stored)
        log().warn("failed to record durable notification", {kv("kind", record.kind), kv("error", stored.error().to_string())});
    } catch (const std::exception& e) {
      log().warn("durable notification task panicked", {kv("kind", record.kind), kv("error", std::string(e.what()))});
    }
  });
}

NotificationRecord notification_record(std::string kind, std::optional<std::string> subject,
                                       std::optional<std::string> node_id, std::string title, std::string body,
                                       std::int64_t now_ms) {
  NotificationRecord n;
  n.id = Uuid::v4().to_string();
  n.created_at_ms = now_ms;
  n.kind = std::move(kind);
  // The subject is stored as the session id even when it is another kind of key.
  n.session_id = std::move(subject);
  n.node_id = std::move(node_id);
  n.title = std::move(title);
  n.body = std::move(body);
  return n;
}

void notify(const DurableNotifications& to, std::string kind, std::optional<std::string> subject,
            std::optional<std::string> node_id, std::string title, std::string body, std::int64_t now_ms) {
  record_durable_notification(to, notification_record(std::move(kind), std::move(subject), std::move(node_id),
                                                      std::move(title), std::move(body), now_ms));
}

}  // namespace wendro::daemon::notifications
