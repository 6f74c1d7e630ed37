#pragma once
// What the watch API reaches of the daemon: its own state, the node's identity and store, the
// audit log, the names of this machine, and the daemon's request handlers, through which the
// routes list, read and type into sessions and send requests to agents exactly as a desktop
// client would.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/core/node_identity.hpp"
#include "daemon/db/engine/database.hpp"
#include "daemon/db/general/audit_log.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "daemon/watch_api/auth_state.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::voice {
class VoiceService;
}

namespace wendro::daemon::watch_api {

// The daemon's request table, set once it is built (after the router). Held weakly: the table's
// own handlers hold these services, and the connections' dispatch owns the table.
class HandlerSlot {
 public:
  void fill(std::shared_ptr<const server::HandlerTable> table) {
    std::lock_guard lock(mutex_);
    table_ = std::move(table);
  }
  std::shared_ptr<const server::HandlerTable> get() const {
    std::lock_guard lock(mutex_);
    return table_.lock();
  }

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<const server::HandlerTable> table_;
};

struct WatchServices {
  std::shared_ptr<WatchAuthState> auth;
  std::shared_ptr<const NodeTlsIdentity> identity;
  db::DatabaseHandle db;                    // none: tokens and agents answer "unavailable"
  boost::asio::thread_pool* blocking = nullptr;
  audit::AuditLog audit;
  std::vector<std::string> machine_names;
  std::shared_ptr<HandlerSlot> handlers = std::make_shared<HandlerSlot>();
  // Project id -> name, for the overview.
  std::function<std::map<std::string, std::string>()> project_names;
  // The node's voice, which transcribes recordings; none: no speech to text here. Set once
  // while serving is prepared.
  std::shared_ptr<voice::VoiceService> voice;
};

// Runs one client request as the watch's connection `connection_id` (client name "Watch",
// full identity) and gives back what the handler answered, in order; a handler failure is
// one `error` at the end. No handler for the kind: one `error`.
boost::asio::awaitable<std::vector<ServerMessage>> run_watch_client_request(const WatchServices& services,
                                                                           ClientMessage request,
                                                                           std::string connection_id);
// A terminal claim or input (`claim_session`, `send_pty_input`) run that way through the
// session handlers; any other kind is answered with one `error` and reaches no handler.
boost::asio::awaitable<std::vector<ServerMessage>> run_watch_terminal_request(const WatchServices& services,
                                                                             ClientMessage request,
                                                                             std::string connection_id);

}  // namespace wendro::daemon::watch_api
