#pragma once
// `get_notifications`: the alerts this node logged after the client's cursor, the node's time
// (the next cursor) and the number of app clients connected. A node alone answers from its own
// log; the fan-out to linked peers comes with cluster links.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/db/engine/database.hpp"
#include "daemon/server/connected_clients.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/notification/notification_record.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::notification_feed {

struct NotificationFeedServices {
  db::DatabaseHandle db;  // none: no log to read
  std::shared_ptr<server::ConnectedClients> clients;
  boost::asio::thread_pool* blocking = nullptr;
  std::optional<Uuid> node_id;  // in a cluster: this node, named on its records; none standalone
};

// App clients among the connected ones (command-line clients and those that named no kind are
// not counted).
std::uint32_t count_active_clients(const std::vector<ConnectedClientInfo>& clients);

// This node's stored notifications after `since_ms`, oldest first (at most 500); never fails.
// In a cluster a record that names no node gets this node's id, and a failed read logs WARN
// "failed to read local notifications" or "notification read task panicked"; a node alone
// takes its records as they are and logs nothing.
boost::asio::awaitable<std::vector<NotificationRecord>> read_local_notifications(const NotificationFeedServices& services,
                                                                                 std::int64_t since_ms);
// Exactly one `notifications` reply: the node's time, its active app clients and its records.
boost::asio::awaitable<ServerMessage> local_notifications_reply(const NotificationFeedServices& services,
                                                                std::int64_t since_ms);

void add_notification_feed_handlers(server::HandlerTable& table, std::shared_ptr<const NotificationFeedServices> services);

}  // namespace wendro::daemon::notification_feed
