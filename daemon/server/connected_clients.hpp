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
#include "daemon/server/client_outbound.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/node/client_notice.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::server {

class ConnectedClients {
 public:
  void add(ConnectedClientInfo info, ClientOutbound out);
  void remove(const std::string& connection_id);
  std::vector<ConnectedClientInfo> list() const;
  std::size_t size() const;

  // Sends `request` to the client and waits at most `budget` for its answer to `request_id`.
  // Errors: "no connected client with id {}", "client {} disconnected", "client {} did not
  // respond within {}s", "log request waiter was dropped".
  boost::asio::awaitable<Result<ClientMessage>> ask(const std::string& client_id, const Uuid& request_id,
                                                    const ServerMessage& request, std::chrono::seconds budget);
  // Hands an answer to the request waiting for it; an answer nobody waits for is dropped.
  void complete(const Uuid& request_id, ClientMessage answer);

 private:
  using Waiter = AsyncQueue<ClientMessage>;
  std::shared_ptr<Waiter> take(const Uuid& request_id);    // out of the table
  std::shared_ptr<Waiter> forget(const Uuid& request_id);  // out of the table, and closed

  struct Entry {
    ConnectedClientInfo info;
    ClientOutbound out;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry> clients_;
  std::map<Uuid, std::shared_ptr<Waiter>> waiters_;
};

}  // namespace wendro::daemon::server
