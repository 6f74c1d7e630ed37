/*
 * Keeps the issue sync's memory in maps guarded by mutex_: each method locks it for its own short
 * lookup or update, and values read come back as copies, so callers hold no references into the
 * maps. Because a read followed by a write takes the lock twice, steps that must be one, as in
 * begin_pass and take_stopped_runs, happen inside a single method. Nothing is written to storage
 * here.
 */
#include "daemon/factory/issue_sync/state.hpp"

#include "util/text/ascii.hpp"

namespace wendro::factory {

// Keys are lower-cased, so Owner/Repo and owner/repo share an entry. At exactly 3600 s the entry
// has expired and is erased.
bool IssueSyncState::issues_off(std::string_view repo) {
  std::lock_guard hold(mutex_);
  auto it = issues_off_.find(text::ascii_lower(repo));
  if (it == issues_off_.end()) return false;
  if (clock_->now_steady() - it->second < kIssuesOffFor) return true;
  issues_off_.erase(it);
  return false;
}

void IssueSyncState::note_issues_off(std::string_view repo) {
  std::lock_guard hold(mutex_);
  issues_off_[text::ascii_lower(repo)] = clock_->now_steady();
}

// With a pass begun at 0 s, a call at 59 s is refused and one at 60 s begins the next; a refused
// call leaves the recorded start as it was.
bool IssueSyncState::begin_pass() {
  std::lock_guard hold(mutex_);
  const auto now = clock_->now_steady();
  if (last_pass_ && now - *last_pass_ < kIssueSyncSpacing) return false;
  last_pass_ = now;
  return true;
}

std::unique_lock<std::mutex> IssueSyncState::lock_card_issue(const Uuid& card_id) {
  std::shared_ptr<std::mutex> card_mutex;
  {
    // mutex_ is held only to find the card's slot: waiting for the card's mutex under it would
    // block every other method, including those the current holder of that card may need.
    std::lock_guard hold(mutex_);
    auto& slot = card_issue_locks_[card_id];
    if (!slot) slot = std::make_shared<std::mutex>();
    card_mutex = slot;
  }
  // The map keeps every card's mutex for the daemon's life, so the one locked here stays valid.
  return std::unique_lock<std::mutex>(*card_mutex);
}

void IssueSyncState::note_stopped_run(const Uuid& run_id) {
  std::lock_guard hold(mutex_);
  stopped_runs_.insert(run_id);
}

// Copy and clear share one lock, so a run noted meanwhile waits for the next call instead of being
// lost; each noted id is handed out once.
std::vector<Uuid> IssueSyncState::take_stopped_runs() {
  std::lock_guard hold(mutex_);
  std::vector<Uuid> out(stopped_runs_.begin(), stopped_runs_.end());
  stopped_runs_.clear();
  return out;
}

void IssueSyncState::issue_sync_insert(const Uuid& card_id, FactoryColumn column) {
  std::lock_guard hold(mutex_);
  columns_[card_id] = column;
}

std::optional<FactoryColumn> IssueSyncState::labelled_column(const Uuid& card_id) const {
  std::lock_guard hold(mutex_);
  auto it = columns_.find(card_id);
  if (it == columns_.end()) return std::nullopt;
  return it->second;
}

std::optional<SyncedIssue> IssueSyncState::issue_snapshot(const Uuid& project_id, std::uint64_t number) const {
  std::lock_guard hold(mutex_);
  auto it = snapshots_.find({project_id, number});
  if (it == snapshots_.end()) return std::nullopt;
  return it->second;
}

void IssueSyncState::keep_issue_snapshot(const Uuid& project_id, const SyncedIssue& issue) {
  std::lock_guard hold(mutex_);
  snapshots_[{project_id, issue.number}] = issue;
}

namespace {

// Takes no lock itself; callers already hold mutex_, which is not recursive.
std::optional<Timestamp> cursor_of(const std::map<Uuid, Timestamp>& cursors, const Uuid& project_id) {
  auto it = cursors.find(project_id);
  if (it == cursors.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::optional<Timestamp> IssueSyncState::issue_cursor(const Uuid& project_id) const {
  std::lock_guard hold(mutex_);
  return cursor_of(issue_cursors_, project_id);
}

void IssueSyncState::set_issue_cursor(const Uuid& project_id, Timestamp at) {
  std::lock_guard hold(mutex_);
  issue_cursors_[project_id] = at;
}

std::optional<Timestamp> IssueSyncState::comment_cursor(const Uuid& project_id) const {
  std::lock_guard hold(mutex_);
  return cursor_of(comment_cursors_, project_id);
}

void IssueSyncState::set_comment_cursor(const Uuid& project_id, Timestamp at) {
  std::lock_guard hold(mutex_);
  comment_cursors_[project_id] = at;
}

std::optional<std::set<Uuid>> IssueSyncState::mirrored_entries(const Uuid& goal_id) const {
  std::lock_guard hold(mutex_);
  auto it = mirrored_.find(goal_id);
  if (it == mirrored_.end()) return std::nullopt;
  return it->second;
}

void IssueSyncState::set_mirrored_entries(const Uuid& goal_id, std::set<Uuid> ids) {
  std::lock_guard hold(mutex_);
  mirrored_[goal_id] = std::move(ids);
}

// Creates the goal's set if there is none, after which mirrored_entries returns a set instead of
// no value.
void IssueSyncState::add_mirrored_entry(const Uuid& goal_id, const Uuid& entry_id) {
  std::lock_guard hold(mutex_);
  mirrored_[goal_id].insert(entry_id);
}

}  // namespace wendro::factory
