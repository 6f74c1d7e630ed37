#pragma once
// What the notes parts of the daemon share with the sync loop and the client connections: the
// vaults' last sync times (shown to clients), the wake-up of the loop when vault settings
// change, and the send of a changed vault's id to every connection. Built once at start-up;
// copies share the same objects.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "util/clock.hpp"

namespace wendro::notes_sync {

// Wakes one waiter; a notice given while nobody waits ends the next wait at once. Waits run on
// one strand, where the notice is delivered too.
class SyncNotifier {
 public:
  void notify();
  // True when woken by a notice, false when `deadline` came first.
  boost::asio::awaitable<bool> wait_until(Clock& clock, Clock::SteadyTime deadline);

 private:
  std::mutex mutex_;
  bool pending_ = false;
  std::weak_ptr<Timer> waiting_;  // the waiting frame owns the timer
  boost::asio::any_io_executor executor_;
};

class LastSyncTimes {
 public:
  void record(std::string_view vault_id, std::int64_t unix_seconds);
  std::optional<std::int64_t> get(std::string_view vault_id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::int64_t, std::less<>> times_;
};

struct NotesSyncState {
  std::shared_ptr<LastSyncTimes> last_sync = std::make_shared<LastSyncTimes>();
  std::shared_ptr<SyncNotifier> resync = std::make_shared<SyncNotifier>();
  // Sends a changed vault's id to the client connections (none: nobody listens).
  std::function<void(std::string vault_id)> notes_changed;
};

}  // namespace wendro::notes_sync
