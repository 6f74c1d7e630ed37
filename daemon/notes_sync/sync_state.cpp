#include "daemon/notes_sync/sync_state.hpp"

namespace wendro::notes_sync {

void LastSyncTimes::record(std::string_view vault_id, std::int64_t unix_seconds) {
  std::lock_guard lock(mutex_);
  times_.insert_or_assign(std::string(vault_id), unix_seconds);
}

std::optional<std::int64_t> LastSyncTimes::get(std::string_view vault_id) const {
  std::lock_guard lock(mutex_);
  auto it = times_.find(vault_id);
  if (it == times_.end()) return std::nullopt;
  return it->second;
}

}  // namespace wendro::notes_sync
