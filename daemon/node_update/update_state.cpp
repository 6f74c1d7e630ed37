#include "daemon/node_update/update_state.hpp"
#include "util/clock.hpp"

#include <algorithm>

namespace wendro::daemon::node_update {

std::uint64_t UpdateState::record(StagedUpdate staged) {
  staged.seq = next_seq_.fetch_add(1);
  std::lock_guard lock(mutex_);
  staged_ = std::move(staged);
  return staged_->seq;
}

std::optional<StagedUpdate> UpdateState::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(staged_, std::nullopt);
}

std::optional<StagedUpdate> UpdateState::take_if(std::uint64_t seq) {
  std::lock_guard lock(mutex_);
  if (!staged_ || staged_->seq != seq) return std::nullopt;
  return std::exchange(staged_, std::nullopt);
}

void UpdateState::set_pending_update(std::optional<std::string> version) {
  std::lock_guard lock(pending_mutex_);
  pending_ = std::move(version);
}

std::optional<std::string> UpdateState::pending_update() const {
  std::lock_guard lock(pending_mutex_);
  return pending_;
}

UpdateState::ActivityStep UpdateState::note_user_active(std::int64_t now_secs) {
  std::int64_t seen = last_user_active_.load();
  while (seen < now_secs && !last_user_active_.compare_exchange_weak(seen, now_secs)) {
  }
  return {seen, std::max(seen, now_secs)};
}

UpdateState::ActivityStep UpdateState::note_user_active() {
  return note_user_active(
      std::chrono::duration_cast<std::chrono::seconds>(wendro::Clock::real().now_system().time_since_epoch()).count());
}

}  // namespace wendro::daemon::node_update
