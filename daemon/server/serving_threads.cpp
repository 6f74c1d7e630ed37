#include "daemon/server/serving_threads.hpp"

#include <algorithm>

namespace wendro::daemon::server {

ServingThreads::ServingThreads(unsigned count) {
  count = std::max(1u, count);
  for (unsigned i = 0; i < count; ++i) loops_.push_back(std::make_unique<Loop>());
  for (auto& loop : loops_) threads_.emplace_back([io = &loop->io] { io->run(); });
}

ServingThreads::~ServingThreads() {
  for (auto& loop : loops_) {
    loop->work.reset();
    loop->io.stop();
  }
  threads_.clear();
}

boost::asio::any_io_executor ServingThreads::next() {
  return loops_[turn_.fetch_add(1, std::memory_order_relaxed) % loops_.size()]->io.get_executor();
}

unsigned ServingThreads::open_on_least_busy(unsigned preferred) {
  // Among equals the preferred one (the loop that accepts: no hand-over), and one client's
  // connections one after the other find the same loop, its caches and its recycled coroutine
  // frames still warm.
  if (preferred >= loops_.size()) preferred = 0;
  unsigned best = preferred;
  std::size_t fewest = loops_[preferred]->open.load(std::memory_order_relaxed);
  for (unsigned i = 0; i < loops_.size() && fewest > 0; ++i) {
    if (i == preferred) continue;
    const std::size_t open = loops_[i]->open.load(std::memory_order_relaxed);
    if (open < fewest) {
      best = i;
      fewest = open;
    }
  }
  loops_[best]->open.fetch_add(1, std::memory_order_relaxed);
  return best;
}

unsigned ServingThreads::open_on_least_busy_except(unsigned avoided) {
  unsigned best = loops_.size() > 1 && avoided == 0 ? 1 : 0;
  std::size_t fewest = loops_[best]->open.load(std::memory_order_relaxed);
  for (unsigned i = best + 1; i < loops_.size() && fewest > 0; ++i) {
    if (i == avoided) continue;
    const std::size_t open = loops_[i]->open.load(std::memory_order_relaxed);
    if (open < fewest) {
      best = i;
      fewest = open;
    }
  }
  loops_[best]->open.fetch_add(1, std::memory_order_relaxed);
  return best;
}

unsigned ServingThreads::default_count() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

}  // namespace wendro::daemon::server
