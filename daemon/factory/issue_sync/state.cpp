#include "daemon/factory/issue_sync/state.hpp"

#include "util/text/ascii.hpp"

namespace wendro::factory {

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

bool IssueSyncState::begin_pass() {
  std::lock_guard hold(mutex_);
  const auto now = clock_->now_steady();
  if (last_pass_ && now - *last_pass_ < kIssueSyncSpacing) return false;
  last_pass_ = now;
  return true;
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

}  // namespace wendro::factory
