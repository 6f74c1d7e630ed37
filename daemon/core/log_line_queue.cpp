#include "daemon/core/log_line_queue.hpp"

#include <algorithm>
#include <utility>

namespace wendro::daemon {

LogLineQueue::LogLineQueue(std::size_t capacity, Writer write, std::chrono::milliseconds gather, BatchEnd batch_end)
    : capacity_(capacity),
      gather_(gather),
      write_(std::move(write)),
      batch_end_(std::move(batch_end)),
      writer_([this] { run(); }) {}

LogLineQueue::~LogLineQueue() { stop(); }

bool LogLineQueue::push(std::string line) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (stopping_ || lines_.size() >= capacity_) {
      ++dropped_;
      return false;
    }
    lines_.push_back(std::move(line));
    ++queued_;
    // A writer still busy with its batch looks at the queue again before it sleeps; one that
    // gathers is woken only once the queue holds a batch's worth.
    wake = std::exchange(sleeping_, false) || (gathering_ && lines_.size() == kGatherLines);
  }
  if (wake) wake_.notify_one();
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

void LogLineQueue::drain() {
  if (writer_.get_id() == std::this_thread::get_id()) return;
  std::unique_lock lock(mu_);
  // Counted rather than waited for an empty queue: while other threads keep logging the queue
  // may never be empty between two batches.
  const std::uint64_t target = queued_;
  if (ended_ || written_ >= target) return;
  hurry_until_ = std::max(hurry_until_, target);
  if (gathering_) wake_.notify_one();
  idle_.wait(lock, [&] { return ended_ || written_ >= target; });
}

std::uint64_t LogLineQueue::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

void LogLineQueue::run() {
  std::deque<std::string> batch;
  std::size_t batch_lines = 0;  // of the batch just written
  bool wrote = false;  // the last turn wrote a batch: more lines are likely to follow soon
  for (;;) {
    {
      std::unique_lock lock(mu_);
      written_ += std::exchange(batch_lines, 0);
      if (hurry_until_ != 0 && written_ >= hurry_until_) {
        hurry_until_ = 0;
        idle_.notify_all();
      }
      // After a batch the writer gathers again before it sleeps: while lines keep coming it
      // takes them every gathering time, and the threads that log never wake it.
      if (lines_.empty() && !wrote) {
        sleeping_ = true;
        wake_.wait(lock, [&] { return stopping_ || !lines_.empty(); });
        sleeping_ = false;
      }
      if (!stopping_ && hurry_until_ == 0 && gather_.count() > 0) {
        gathering_ = true;
        wake_.wait_for(lock, gather_, [&] { return stopping_ || hurry_until_ != 0 || lines_.size() >= kGatherLines; });
        gathering_ = false;
      }
      if (lines_.empty()) {
        wrote = false;
        if (!stopping_) continue;
        ended_ = true;  // stopping, and everything is written
        idle_.notify_all();
        return;
      }
      batch.swap(lines_);
      batch_lines = batch.size();
      wrote = true;
    }
    // Written outside the lock: callers keep queueing while the disk is slow.
    for (const auto& line : batch) write_(line);
    if (batch_end_) batch_end_();
    batch.clear();
  }
}

}  // namespace wendro::daemon
