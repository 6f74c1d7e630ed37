/*
 * Holds one ForgeSyncHub per engine in a process-wide map, together with the hub's board, label
 * and intake records. Each record has its own mutex, so work on one does not wait for another.
 */
#include "daemon/factory/issue_sync/hub.hpp"

namespace wendro::factory {
namespace {

std::mutex& hubs_mutex() {
  static std::mutex mutex;
  return mutex;
}

// By engine; never freed (an engine lives as long as its daemon), replaced by a new bind.
std::map<const FactoryEngine*, std::shared_ptr<ForgeSyncHub>>& hubs() {
  static auto* map = new std::map<const FactoryEngine*, std::shared_ptr<ForgeSyncHub>>();
  return *map;
}

}  // namespace

bool ForgeSyncHub::begin_board_sync(const Uuid& board_id) {
  std::lock_guard hold(boards_mutex_);
  const auto now = services_.clock->now_steady();
  auto it = board_syncs_.find(board_id);
  // A refused call leaves the recorded time alone, so asking often does not push the next sync
  // back: after a start at 0 s, 599 s is refused and 600 s allowed.
  if (it != board_syncs_.end() && now - it->second < kBoardSyncSpacing) return false;
  board_syncs_[board_id] = now;
  return true;
}

std::optional<std::vector<std::string>> ForgeSyncHub::swap_issue_labels(const Uuid& card_id, std::vector<std::string> labels) {
  std::lock_guard hold(labels_mutex_);
  // `labels` is copied here, not moved, because it is still needed below when the card already has
  // an entry.
  auto [it, fresh] = issue_labels_.try_emplace(card_id, labels);
  if (fresh) return std::nullopt;
  std::optional<std::vector<std::string>> old = std::move(it->second);
  it->second = std::move(labels);
  return old;
}

std::optional<std::optional<RepoConfig>> ForgeSyncHub::intake_rules(const std::string& key, std::uint64_t generation) {
  std::lock_guard hold(intake_mutex_);
  auto it = intake_rules_.find(key);
  if (it == intake_rules_.end()) return std::nullopt;
  // Rules exactly 600 s old are already stale. They are erased, so the caller gets the outer none
  // and has to load them again.
  if (it->second.generation != generation || services_.clock->now_steady() - it->second.loaded_at >= kIntakeRulesFor) {
    intake_rules_.erase(it);
    return std::nullopt;
  }
  return it->second.rules;
}

void ForgeSyncHub::keep_intake_rules(const std::string& key, std::uint64_t generation, std::optional<RepoConfig> rules) {
  std::lock_guard hold(intake_mutex_);
  intake_rules_[key] = IntakeRules{services_.clock->now_steady(), generation, std::move(rules)};
}

void bind_forge_sync(const FactoryEngine& engine, ForgeSyncServices services) {
  auto hub = std::make_shared<ForgeSyncHub>(std::move(services));
  std::lock_guard hold(hubs_mutex());
  hubs()[&engine] = std::move(hub);
}

void unbind_forge_sync(const FactoryEngine& engine) {
  std::lock_guard hold(hubs_mutex());
  hubs().erase(&engine);
}

// Returns a shared pointer taken under the lock, so a caller's hub outlives a later bind or
// unbind.
std::shared_ptr<ForgeSyncHub> forge_sync_hub(const FactoryEngine& engine) {
  std::lock_guard hold(hubs_mutex());
  auto it = hubs().find(&engine);
  if (it == hubs().end()) return nullptr;
  return it->second;
}

}  // namespace wendro::factory
