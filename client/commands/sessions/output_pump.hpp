#pragma once
// The user's standard output written by a thread of its own. A stream that wrote each chunk
// itself would stop taking the daemon's output whenever its reader paused (a pipe read in
// bursts, a busy machine), and the daemon would count it as fallen behind and send a redraw in
// place of the bytes. Holds up to a bound; past it the caller waits, as on a plain write.

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "util/error.hpp"

namespace wendro::client {

inline constexpr std::size_t kOutputPumpBytes = 64u << 20;
// What one turn of the pump's thread writes at most: the pieces queued meanwhile, joined.
inline constexpr std::size_t kOutputPumpBatchBytes = 1u << 20;

class OutputPump {
 public:
  explicit OutputPump(std::FILE* out, std::size_t limit = kOutputPumpBytes);
  ~OutputPump();  // writes what it holds first
  OutputPump(const OutputPump&) = delete;
  OutputPump& operator=(const OutputPump&) = delete;

  // Queues the bytes; fails once a write has failed.
  Result<void> write(std::string bytes);
  // Returns when every queued byte is written (or a write failed).
  Result<void> drain();

 private:
  void run();
  // Under the mutex: the oldest pieces, joined up to a batch, taken off the queue.
  std::string take_batch();
  Result<void> status() const;

  std::FILE* out_;
  std::size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::size_t held_ = 0;
  bool failed_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace wendro::client
