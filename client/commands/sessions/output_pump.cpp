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

void OutputPump::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and everything is written
    std::string chunk = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    // Flushed at once so that a terminal shows it live.
    const bool ok = failed_ ? false
                            : std::fwrite(chunk.data(), 1, chunk.size(), out_) == chunk.size() && std::fflush(out_) == 0;
    lock.lock();
    held_ -= chunk.size();
    if (!ok) {
      failed_ = true;
      queue_.clear();
      held_ = 0;
    }
    changed_.notify_all();
  }
}

}  // namespace wendro::client
