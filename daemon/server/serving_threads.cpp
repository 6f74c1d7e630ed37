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

unsigned ServingThreads::default_count() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

}  // namespace wendro::daemon::server
