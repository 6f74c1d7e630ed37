#include "client/commands/sessions/output_pump.hpp"

namespace wendro::client {

OutputPump::OutputPump(std::FILE* out, std::size_t limit) : out_(out), limit_(limit), thread_([this] { run(); }) {}

OutputPump::~OutputPump() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

Result<void> OutputPump::status() const {
  if (failed_) return fail("writing to standard output failed");
  return {};
}

Result<void> OutputPump::write(std::string bytes) {
  if (bytes.empty()) return {};
  std::unique_lock lock(mutex_);
  // One chunk larger than the bound is taken once the queue is empty, so it never waits forever.
  changed_.wait(lock, [&] { return failed_ || held_ == 0 || held_ + bytes.size() <= limit_; });
  if (failed_) return status();
  held_ += bytes.size();
  queue_.push_back(std::move(bytes));
  changed_.notify_all();
  return {};
}

Result<void> OutputPump::drain() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return failed_ || held_ == 0; });
  return status();
}

std::string OutputPump::take_batch() {
  std::string batch = std::move(queue_.front());
  queue_.pop_front();
  if (queue_.empty() || batch.size() >= kOutputPumpBatchBytes) return batch;
  std::size_t size = batch.size();
  auto end = queue_.begin();
  for (; end != queue_.end() && size + end->size() <= kOutputPumpBatchBytes; ++end) size += end->size();
  batch.reserve(size);
  for (auto it = queue_.begin(); it != end; ++it) batch += *it;
  queue_.erase(queue_.begin(), end);
  return batch;
}

void OutputPump::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and everything is written
    // What came while the last write ran goes out in one write: a pipe reader or a terminal
    // taking small pieces costs a system call and a wake-up each, not one per piece.
    std::string batch = take_batch();
    lock.unlock();
    // Flushed at once so that a terminal shows it live.
    const bool ok = failed_ ? false
                            : std::fwrite(batch.data(), 1, batch.size(), out_) == batch.size() && std::fflush(out_) == 0;
    lock.lock();
    held_ -= batch.size();
    if (!ok) {
      failed_ = true;
      queue_.clear();
      held_ = 0;
    }
    changed_.notify_all();
  }
}

}  // namespace wendro::client
