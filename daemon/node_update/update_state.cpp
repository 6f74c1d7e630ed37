#include "daemon/node_update/update_state.hpp"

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

}  // namespace wendro::daemon::node_update
