#pragma once
// What the time tracking of this node works with: the node's database, its plugin registry
// (time connectors are plugin programs), the cluster (to replicate changed records and to reach
// the node that runs a connector), the client broadcast, the time-change wake-up the sync loop
// waits on, and the per-connector run locks. One value per daemon, shared by the requests, the
// sync loop and the Toggl import.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/db/engine/database.hpp"
#include "protocol/peer_message/peer_message.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/async/single_wake.hpp"
#include "util/log/log.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::plugins {
class PluginRegistry;
}
namespace wendro::daemon::server {
class PeerForwarder;
}

namespace wendro::daemon::time_tracking {

// The public Toggl Track API; tests point `toggl_api_base` at a loopback stand-in.
inline constexpr const char* kDefaultTogglApiBase = "https://api.track.toggl.com/api/v9";

// Serialises the runs of one connector: a run holds its target's lock to the end.
class ConnectorRunLocks : public std::enable_shared_from_this<ConnectorRunLocks> {
 public:
  // Released when it goes; the next waiter of the target is woken.
  class Held {
   public:
    Held(std::shared_ptr<ConnectorRunLocks> owner, std::string target) : owner_(std::move(owner)), target_(std::move(target)) {}
    Held(Held&& other) noexcept : owner_(std::move(other.owner_)), target_(std::move(other.target_)) {}
    Held& operator=(Held&&) = delete;
    ~Held();

   private:
    std::shared_ptr<ConnectorRunLocks> owner_;
    std::string target_;
  };
  // Waits, without holding a thread, until no other run holds the target.
  boost::asio::awaitable<Held> lock(std::string target);

 private:
  struct Slot {
    bool held = false;
    std::deque<std::shared_ptr<async::SingleWake>> waiting;
  };
  void release(const std::string& target);

  std::mutex mutex_;  // over `slots_`, held for one map operation only
  std::map<std::string, Slot> slots_;
};

struct TimeServices {
  db::DatabaseHandle db;                       // null: every request answers "no database on this node"
  Uuid node_id;                                // this node (a standalone node has one too)
  std::shared_ptr<plugins::PluginRegistry> registry;  // null: no connector is found here
  std::shared_ptr<server::PeerForwarder> cluster;     // null: standalone
  // Sends a changed record to every peer and waits for the send; unset standalone.
  std::function<boost::asio::awaitable<void>(PeerMessage)> gossip;
  // Hands a message to every connected client; a message nobody takes is dropped.
  std::function<void(const ServerMessage&)> publish;
  std::shared_ptr<async::SingleWake> time_changed = std::make_shared<async::SingleWake>();
  std::shared_ptr<ConnectorRunLocks> run_locks = std::make_shared<ConnectorRunLocks>();
  std::string toggl_api_base = kDefaultTogglApiBase;
};

// The service as start-up makes it: the store, the plugins and the client broadcast; the rest
// (node id, cluster, gossip, Toggl address) is filled in by the wiring that knows them.
std::shared_ptr<TimeServices> new_time_sync(db::DatabaseHandle db, std::shared_ptr<plugins::PluginRegistry> registry,
                                            std::function<void(const ServerMessage&)> publish);

// "time sync: " messages of the connector runs and the loop.
const log::Log& time_sync_log();

// Wakes the sync loop: one pending signal is kept when it is not waiting.
void wake_time_sync(const TimeServices& services);

}  // namespace wendro::daemon::time_tracking
