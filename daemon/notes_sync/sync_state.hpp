#pragma once
// What the notes parts of the daemon share with the sync loop and the client connections: the
// vaults' last sync times (shown to clients), the wake-up of the loop when vault settings
// change, the send of a changed vault's id to every connection, and whether some vault leaves
// this node out (with the node sets of the vaults that list nodes). Built once at start-up;
// copies share the same objects.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/config/fwd.hpp"
#include "util/async/single_wake.hpp"
#include "util/clock.hpp"
#include "util/uuid.hpp"

namespace wendro::notes_sync {

class LastSyncTimes {
 public:
  void record(std::string_view vault_id, std::int64_t unix_seconds);
  std::optional<std::int64_t> get(std::string_view vault_id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::int64_t, std::less<>> times_;
};

// The vault settings as the notes parts read them between configuration changes.
struct VaultScopes {
  std::atomic<bool> node_left_out{false};
  mutable std::mutex mutex;
  std::vector<std::set<Uuid>> node_sets;  // one per vault that lists nodes, in configuration order
};

struct NotesSyncState {
  std::shared_ptr<LastSyncTimes> last_sync = std::make_shared<LastSyncTimes>();
  std::shared_ptr<async::SingleWake> resync = std::make_shared<async::SingleWake>();
  std::shared_ptr<VaultScopes> scopes = std::make_shared<VaultScopes>();
  // Sends a changed vault's id to the client connections (none: nobody listens).
  std::function<void(std::string vault_id)> notes_changed;
  // Tells the client connections that vault settings changed (none: nobody listens).
  std::function<void()> vaults_changed;
};

NotesSyncState new_notes_sync_state();

// Records now (whole seconds since the epoch) as the vault's last sync and returns it.
std::int64_t mark_vault_synced(const NotesSyncState& state, std::string_view vault_id, Clock& clock = Clock::real());
std::optional<std::int64_t> last_vault_sync(const NotesSyncState& state, std::string_view vault_id);
// Whether some vault lists nodes and leaves this node out.
bool notes_scoping_flag(const NotesSyncState& state);
std::vector<std::set<Uuid>> vault_node_sets(const NotesSyncState& state);
// Takes the flag and the node sets from `config`.
void apply_notes_settings(const NotesSyncState& state, const config::DaemonConfig& config);
// apply_notes_settings, then tells the connections and wakes the sync loop.
void reload_notes_settings(const NotesSyncState& state, const config::DaemonConfig& config);

}  // namespace wendro::notes_sync
