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

#include "util/async/single_wake.hpp"
#include "util/clock.hpp"

namespace wendro::notes_sync {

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
  std::shared_ptr<async::SingleWake> resync = std::make_shared<async::SingleWake>();
  // Sends a changed vault's id to the client connections (none: nobody listens).
  std::function<void(std::string vault_id)> notes_changed;
};

}  // namespace wendro::notes_sync
