#pragma once
// What the supervision of sessions needs of the daemon: the session manager, the blocking pool
// (process scans, the store, address detection), the loop sessions are created on, the channel
// new sessions are announced on, this node's id, and the sources of this machine's addresses.
// Start-up fills it once; an empty function means the node has no such thing.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/db/engine/database.hpp"
#include "daemon/session/session_manager.hpp"
#include "protocol/session/info.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::session_supervision {

struct SupervisionServices {
  std::shared_ptr<SessionManager> sessions;
  boost::asio::thread_pool* blocking = nullptr;
  // Where supervised sessions are started again (a held terminal's link stays on the loop it
  // was made on); empty: the supervisor's own.
  boost::asio::any_io_executor session_loop;
  // Publishes a session started by a supervisor to every connection.
  std::function<void(const SessionInfo&)> announce;
  std::optional<Uuid> node_id;
  db::DatabaseHandle db;  // the notifications of waiting agents; none: nothing is recorded
  // Blocking: this machine's IPv4 addresses as dotted texts.
  std::function<std::vector<std::string>()> local_addresses;
  // Blocking: the Tailscale status document (JSON text), none when it cannot be had.
  std::function<std::optional<std::string>()> tailscale_status;
};

}  // namespace wendro::daemon::session_supervision
