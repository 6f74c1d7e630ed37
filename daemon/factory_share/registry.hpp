#pragma once
// The share registry: the live links of this node's guest shares and the connections its home
// shares' guests hold here, with the change broadcast that closes a home share's connection
// when its share changes. And the share gateways task, which keeps exactly one link running for
// each active guest share while the feature flag is on.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/core/broadcast.hpp"
#include "daemon/factory_share/services.hpp"
#include "daemon/factory_share/stop.hpp"
#include "daemon/server/async_queue.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/async/single_wake.hpp"
#include "util/error.hpp"

namespace wendro::client_auth {
class ConnectedNode;
}

namespace wendro::factory_share {

// Where the answer to one request over a link arrives: the home's reply, an error text, or
// nothing (the link dropped it). The requester may give up waiting, which the link sees.
class ShareAnswerSlot {
 public:
  enum class Ended : std::uint8_t { answered, closed, gave_up };
  ShareAnswerSlot();
  // False when the slot was already settled or abandoned.
  bool answer(Result<ServerMessage> reply);
  void close();
  // The requester stops waiting; false when an answer or a close came first.
  bool abandon();
  bool abandoned() const;
  // Ends when the slot is settled or `give_up` is called.
  boost::asio::awaitable<void> wait();
  void give_up() { (void)signal_->try_push(0); }
  // The settled answer (an error for a closed slot with "the share's connection dropped").
  std::optional<Result<ServerMessage>> take();

 private:
  mutable std::mutex mutex_;
  std::optional<Result<ServerMessage>> value_;
  bool closed_ = false, abandoned_ = false;
  std::shared_ptr<daemon::server::AsyncQueue<int>> signal_;
};

struct ShareRequest {
  ClientMessage request;
  std::shared_ptr<ShareAnswerSlot> slot;
};

// What the link task waits on, one queue for all of it: the stop signal, requests and their
// abandonment, and its connection's progress (tagged with the cycle that made it).
struct LinkEvent {
  enum class Kind : std::uint8_t { stop, request, abandoned, connected, connect_failed, frame, closed, read_failed, keepalive, auth_timeout, retry };
  Kind kind = Kind::stop;
  std::uint64_t cycle = 0;
  std::shared_ptr<client_auth::ConnectedNode> connection;
  std::string text;
  std::shared_ptr<ShareRequest> request;
  std::shared_ptr<ServerMessage> reply;
};

// One running link: its events (requests go in there), its state for the share listing.
class ShareLink {
 public:
  ShareLink() : events(std::make_shared<daemon::server::AsyncQueue<LinkEvent>>()) {}
  const std::shared_ptr<daemon::server::AsyncQueue<LinkEvent>> events;
  // Fired with `stop`: ends a dial to the home that is still in progress.
  const std::shared_ptr<ShareStop> stopping = std::make_shared<ShareStop>();
  std::atomic<bool> connected{false};
  void set_error(std::optional<std::string> text);
  std::optional<std::string> last_error() const;
  // Ends the link task and any dial it has in progress.
  void stop();

 private:
  mutable std::mutex error_mutex_;
  std::optional<std::string> last_error_;
};

// The waits of the share code (back-offs, keepalives, answer limits): each ends at its time, or
// at once when the daemon stops, so that none holds the daemon's exit.
class ShareSleeps {
 public:
  boost::asio::awaitable<void> sleep(std::chrono::steady_clock::duration d);
  void stop_all();
  bool stopped() const;

 private:
  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::vector<std::weak_ptr<Timer>> timers_;
};

class ShareRegistry : public std::enable_shared_from_this<ShareRegistry> {
 public:
  ShareRegistry() : changes("factory share changes", 64) {}
  // The ids of home shares that were updated or stopped.
  daemon::Broadcast<Uuid> changes;
  async::SingleWake wake;
  ShareSleeps sleeps;

  // The links lock and the links behind it.
  std::unique_lock<std::mutex> lock_links() { return std::unique_lock(links_mutex_); }
  std::map<Uuid, std::shared_ptr<ShareLink>>& links(std::unique_lock<std::mutex>&) { return links_; }
  std::shared_ptr<ShareLink> link_of(const Uuid& share_id);

  // A guest connection of a home share, registered while the guard lives.
  std::shared_ptr<void> register_connection(const Uuid& share_id);
  bool connection_registered(const Uuid& share_id) const;

 private:
  std::mutex links_mutex_;
  std::map<Uuid, std::shared_ptr<ShareLink>> links_;
  mutable std::mutex connections_mutex_;
  std::map<Uuid, std::size_t> connections_;
};

std::shared_ptr<ShareRegistry> new_share_registry();
void wake_share_gateways(ShareRegistry& registry);

// One pass: stops the links of shares that are no longer active guest shares (all of them
// while the flag is off) and starts one for each active guest share that has none.
Result<void> reconcile_share_links(const std::shared_ptr<const ShareServices>& s, const boost::asio::any_io_executor& executor);
// The gateways task: a pass at once, after every wake-up and at least once a minute, until the
// factory stops.
void spawn_share_gateways(std::shared_ptr<const ShareServices> s, const boost::asio::any_io_executor& executor);

}  // namespace wendro::factory_share
