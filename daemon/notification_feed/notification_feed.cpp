/*
 * Answers a client's poll for notifications from this node's database. The registered handler
 * starts local_notifications_reply, which fixes the node's time, counts the app clients and then
 * awaits the records. The database read runs on the blocking pool, so the connection's executor is
 * not held up, and its result is sorted and labelled back in the coroutine. A failed read becomes
 * an empty list, so the client still gets its reply.
 */
#include "daemon/notification_feed/notification_feed.hpp"

#include <algorithm>
#include <chrono>

#include "daemon/core/logging.hpp"
#include "daemon/db/general/notifications.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/reports.hpp"
#include "util/clock.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::notification_feed {

namespace asio = boost::asio;

namespace {

const Log& log() {
  static const Log l("wendro_daemon::server");
  return l;
}

using Records = std::vector<NotificationRecord>;

}  // namespace

std::uint32_t count_active_clients(const std::vector<ConnectedClientInfo>& clients) {
  return static_cast<std::uint32_t>(std::count_if(clients.begin(), clients.end(), [](const ConnectedClientInfo& c) {
    // A client that has not given its kind has none set, so that is tested before the kind is
    // looked into.
    return c.kind && std::holds_alternative<ClientKind::App>(c.kind->v);
  }));
}

asio::awaitable<Records> read_local_notifications(const NotificationFeedServices& services, std::int64_t since_ms) {
  if (!services.db || !services.blocking) co_return Records{};
  auto db = services.db;
  const bool clustered = services.node_id.has_value();
  // Capturing by reference works because the coroutine, whose frame holds these locals, stays
  // suspended until the block has finished.
  Result<Records> loaded = co_await run_blocking(*services.blocking, [&]() -> Result<Records> {
    try {
      return db::load_notifications_since(*db, since_ms);
    } catch (const std::exception& e) {
      if (clustered) log().warn("notification read task panicked", {kv("error", e.what())});
      // An exception is logged here and becomes an empty success, so it does not also reach the
      // failed-read branch below.
      return Records{};
    }
  });
  if (!loaded) {
    if (clustered) log().warn("failed to read local notifications", {kv("error", loaded.error().to_string())});
    co_return Records{};
  }
  // Stable, so records with the same millisecond keep the order in which they were loaded.
  std::stable_sort(loaded->begin(), loaded->end(),
                   [](const NotificationRecord& a, const NotificationRecord& b) { return a.created_at_ms < b.created_at_ms; });
  if (clustered) {
    const std::string own = services.node_id->to_string();
    for (auto& record : *loaded)
      if (!record.node_id || record.node_id->empty()) record.node_id = own;
  }
  co_return std::move(*loaded);
}

asio::awaitable<ServerMessage> local_notifications_reply(const NotificationFeedServices& services, std::int64_t since_ms) {
  server_message::Notifications reply;
  // Taken first: the next poll starts here however long the reads take.
  reply.now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::real().now_system().time_since_epoch())
                     .count();
  if (services.clients) reply.active_clients = count_active_clients(services.clients->list());
  // With now_ms at 1000, a record stamped 1005 while this read runs still lies after the next
  // cursor, even if this read misses it.
  reply.items = co_await read_local_notifications(services, since_ms);
  co_return ServerMessage::make(std::move(reply));
}

void add_notification_feed_handlers(server::HandlerTable& table, std::shared_ptr<const NotificationFeedServices> services) {
  table.on<client_message::GetNotifications>(
      [services](server::RequestContext, const client_message::GetNotifications& request) {
        return local_notifications_reply(*services, request.since_ms);
      });
}

}  // namespace wendro::daemon::notification_feed
