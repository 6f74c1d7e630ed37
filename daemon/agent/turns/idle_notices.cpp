/*
 * Turns an agent-idle event into a notification record and stores it in the background. The
 * callback from agent_idle_notifier adds a new id and the current time, idle_notification fills in
 * the record without touching clock or store, and push_notification posts the write to the pool.
 * The pool is held as a plain pointer, so it must outlive the callback.
 */
#include "daemon/agent/turns/idle_notices.hpp"

#include <boost/asio/post.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/db/general/notifications.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::agent {

NotificationRecord idle_notification(const server_message::AgentIdle& notice, const std::optional<std::string>& node_id,
                                     std::string id, std::int64_t now_ms) {
  NotificationRecord n;
  n.id = std::move(id);
  n.created_at_ms = now_ms;
  n.kind = "agent_idle";
  // The prefix keeps agent keys apart from bare session ids.
  n.session_id = notice.agent_id ? "chat:" + notice.agent_id->to_string() : notice.session_id.to_string();
  n.node_id = node_id;
  // The fallbacks apply separately: the notice from reply_ready_notice for an untitled chat gives
  // the title "Chat finished" and the body "Reply is ready".
  const std::string name = notice.session_name.value_or("Agent");
  n.title = notice.title ? *notice.title : name + " finished";
  n.body = notice.detail.empty() ? "Stopped working in " + notice.working_dir : notice.detail;
  return n;
}

void push_notification(const db::DatabaseHandle& db, boost::asio::thread_pool* pool, NotificationRecord record) {
  if (!db || !pool) return;
  // The task takes its own copy of the handle and the record, since the caller has moved on by the
  // time it runs.
  boost::asio::post(*pool, [db, record = std::move(record)] {
    static const Log log("wendro_daemon::notifications");
    if (auto r = db::save_notification(*db, record); !r)
      log.warn("could not store a notification", {kv("kind", record.kind), kv("error", r.error().to_string())});
  });
}

std::function<void(const server_message::AgentIdle&)> agent_idle_notifier(db::DatabaseHandle db, boost::asio::thread_pool* pool,
                                                                           std::optional<std::string> node_id) {
  return [db = std::move(db), pool, node_id = std::move(node_id)](const server_message::AgentIdle& notice) {
    push_notification(db, pool, idle_notification(notice, node_id, Uuid::v4().to_string(), Timestamp::now().unix_ms()));
  };
}

}  // namespace wendro::daemon::agent
