#include "daemon/server/serving_threads.hpp"

#include <algorithm>

namespace wendro::daemon::server {

ServingThreads::ServingThreads(unsigned count) : accept_(std::make_unique<Loop>()) {
  count = std::max(1u, count);
  for (unsigned i = 0; i < count; ++i) loops_.push_back(std::make_unique<Loop>());
  for (auto& loop : loops_) threads_.emplace_back([io = &loop->io] { io->run(); });
  threads_.emplace_back([io = &accept_->io] { io->run(); });
}

ServingThreads::~ServingThreads() {
  for (auto& loop : loops_) {
    loop->work.reset();
    loop->io.stop();
  }
  accept_->work.reset();
  accept_->io.stop();
  threads_.clear();
}

boost::asio::any_io_executor ServingThreads::next() {
  return loops_[turn_.fetch_add(1, std::memory_order_relaxed) % loops_.size()]->io.get_executor();
}

unsigned ServingThreads::open_on_least_busy() {
  // Among equals the first: one client's connections one after the other find the same loop,
  // its caches and its recycled coroutine frames still warm.
  unsigned best = 0;
  std::size_t fewest = loops_[0]->open.load(std::memory_order_relaxed);
  for (unsigned i = 1; i < loops_.size() && fewest > 0; ++i) {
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
