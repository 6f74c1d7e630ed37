#include "daemon/notes_sync/sync_state.hpp"

#include "daemon/config/daemon_config.hpp"
#include "daemon/config/derived.hpp"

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

NotesSyncState new_notes_sync_state() { return NotesSyncState{}; }

std::int64_t mark_vault_synced(const NotesSyncState& state, std::string_view vault_id, Clock& clock) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock.now_system().time_since_epoch()).count();
  state.last_sync->record(vault_id, static_cast<std::int64_t>(now));
  return static_cast<std::int64_t>(now);
}

std::optional<std::int64_t> last_vault_sync(const NotesSyncState& state, std::string_view vault_id) {
  return state.last_sync->get(vault_id);
}

bool notes_scoping_flag(const NotesSyncState& state) { return state.scopes->node_left_out.load(); }

std::vector<std::set<Uuid>> vault_node_sets(const NotesSyncState& state) {
  std::lock_guard lock(state.scopes->mutex);
  return state.scopes->node_sets;
}

void apply_notes_settings(const NotesSyncState& state, const config::DaemonConfig& config) {
  state.scopes->node_left_out.store(config::vault_excludes_this_node(config));
  std::vector<std::set<Uuid>> sets;
  for (const auto& vault : config.vaults) {
    if (vault.nodes.empty()) continue;
    std::set<Uuid> ids;
    // Entries that are no node id name no node.
    for (const auto& node : vault.nodes)
      if (auto id = Uuid::parse(node)) ids.insert(*id);
    sets.push_back(std::move(ids));
  }
  std::lock_guard lock(state.scopes->mutex);
  state.scopes->node_sets = std::move(sets);
}

void reload_notes_settings(const NotesSyncState& state, const config::DaemonConfig& config) {
  apply_notes_settings(state, config);
  if (state.vaults_changed) state.vaults_changed();
  state.resync->notify();
}

}  // namespace wendro::notes_sync
