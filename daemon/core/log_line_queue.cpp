#include "daemon/core/log_line_queue.hpp"

namespace wendro::daemon {

LogLineQueue::LogLineQueue(std::size_t capacity, Writer write)
    : capacity_(capacity), write_(std::move(write)), writer_([this] { run(); }) {}

LogLineQueue::~LogLineQueue() { stop(); }

bool LogLineQueue::push(std::string line) {
  {
    std::lock_guard lock(mu_);
    if (stopping_ || lines_.size() >= capacity_) {
      ++dropped_;
      return false;
    }
    lines_.push_back(std::move(line));
  }
  wake_.notify_one();
  return true;
}

void LogLineQueue::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (writer_.joinable() && writer_.get_id() != std::this_thread::get_id()) writer_.join();
}

std::uint64_t LogLineQueue::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

void LogLineQueue::run() {
  std::deque<std::string> batch;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [&] { return stopping_ || !lines_.empty(); });
      if (lines_.empty()) return;  // stopping, and everything is written
      batch.swap(lines_);
    }
    // Written outside the lock: callers keep queueing while the disk is slow.
    for (const auto& line : batch) write_(line);
    batch.clear();
  }
}

}  // namespace wendro::daemon
