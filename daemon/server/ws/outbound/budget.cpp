#include "daemon/server/ws/outbound/budget.hpp"

#include <algorithm>

namespace wendro::daemon::server {

std::unique_ptr<OutboundBudget::Share> OutboundBudget::join(std::function<void()> evict) {
  std::unique_ptr<Share> share(new Share(shared_from_this(), std::move(evict)));
  std::lock_guard lock(mu_);
  shares_.push_back(share.get());
  return share;
}

std::uint64_t OutboundBudget::total() const {
  std::lock_guard lock(mu_);
  return total_;
}

void OutboundBudget::change(Share& share, std::uint64_t queued) {
  // Copies: a chosen connection may end and drop its share before its callback runs.
  std::vector<std::function<void()>> chosen;
  {
    std::lock_guard lock(mu_);
    total_ = total_ - share.queued_ + queued;
    if (share.evicted_) evicted_bytes_ = evicted_bytes_ - share.queued_ + queued;
    share.queued_ = queued;
    // Closing a connection gives back what it queued: close the longest queues until what
    // stays is within the limit.
    while (total_ - evicted_bytes_ > limit_) {
      Share* longest = nullptr;
      for (Share* s : shares_)
        if (!s->evicted_ && (!longest || s->queued_ > longest->queued_)) longest = s;
      if (!longest || longest->queued_ == 0) break;
      longest->evicted_ = true;
      evicted_bytes_ += longest->queued_;
      chosen.push_back(longest->evict_);
    }
  }
  for (auto& evict : chosen)
    if (evict) evict();
}

void OutboundBudget::leave(Share& share) {
  std::lock_guard lock(mu_);
  total_ -= share.queued_;
  if (share.evicted_) evicted_bytes_ -= share.queued_;
  std::erase(shares_, &share);
}

void OutboundBudget::Share::update(std::uint64_t queued) {
  // Told at every step of the writer, mostly with what it told last: that changes nothing, and
  // the lock is every connection's.
  if (queued == reported_) return;
  reported_ = queued;
  budget_->change(*this, queued);
}

OutboundBudget::Share::~Share() { budget_->leave(*this); }

}  // namespace wendro::daemon::server
