#pragma once
// The client applications connected to this node, by connection id, with the way to send each
// one a message, and the answers the daemon waits for from them (a log or diagnostics request
// it sent an app, matched to the answer by its request id).

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/async_queue.hpp"
#include "daemon/server/ws/outbound/client_outbound.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/node/client_notice.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::server {

enum class RouteDelivery : std::uint8_t { NotFound, Disconnected, Delivered };

class ConnectedClients {
 public:
  using Waiter = AsyncQueue<ClientMessage>;

  // A connection that declared its kind; an entry of the same id is replaced.
  void register_client_route(ConnectedClientInfo info, ClientOutbound out);
  // At the connection's end; an id not in the table changes nothing.
  void release_log_route(const std::string& connection_id);
  std::vector<ConnectedClientInfo> list() const;
  std::size_t size() const;
  // The connected clients that declared themselves applications.
  std::size_t count_app_clients() const;

  // Sends `message` to the client of that connection id.
  RouteDelivery deliver_to_client(const std::string& connection_id, const ServerMessage& message);

  // The waiter for the answer to `request_id`; one stored under the same id before is closed.
  void register_pending_request(const Uuid& request_id, std::shared_ptr<Waiter> waiter);
  // Hands an answer to the request waiting for it; an answer nobody waits for is dropped.
  void complete_pending_request(const Uuid& request_id, ClientMessage answer);
  // Removes the waiter and closes it; true when there was one.
  bool cancel_pending_request(const Uuid& request_id);

  // Sends `request` to the client and waits at most `budget` for its answer to `request_id`.
  // Errors: "no connected client with id {}", "client {} disconnected", "client {} did not
  // respond within {}s", "log request waiter was dropped".
  boost::asio::awaitable<Result<ClientMessage>> request_log_from_client(const std::string& client_id,
                                                                        const Uuid& request_id,
                                                                        const ServerMessage& request,
                                                                        std::chrono::seconds budget);

 private:
  std::shared_ptr<Waiter> take(const Uuid& request_id);  // out of the table

  struct Entry {
    ConnectedClientInfo info;
    ClientOutbound out;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry> clients_;
  std::map<Uuid, std::shared_ptr<Waiter>> waiters_;
};

}  // namespace wendro::daemon::server
