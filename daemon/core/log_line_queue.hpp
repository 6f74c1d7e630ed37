#pragma once
// The hand-over between the threads that log and the one thread that writes the log file: a
// bounded queue of formatted lines. A full queue drops the new line rather than making the
// caller wait, so a slow disk never holds up request handling or terminal I/O. Lines take
// memory only while they wait.
//
// Lines come in bursts (a client connection writes two or three within a fraction of a
// millisecond): a woken writer gathers for a short while before it writes, so that a burst
// wakes it once, and the threads that log pay one wake-up per burst rather than one per line.
// After writing it gathers once more before it sleeps: lines that keep coming (a client
// connection after another) are taken each gathering time and wake nobody. A stop or a drain
// ends the gathering at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace wendro::daemon {

class LogLineQueue {
 public:
  using Writer = std::function<void(std::string_view line)>;
  // Called after each batch of lines was handed to the writer: where a writer that collects
  // lines writes them out.
  using BatchEnd = std::function<void()>;

  // How long a woken writer waits for the rest of a burst, and how many lines end the wait
  // sooner.
  static constexpr std::chrono::milliseconds kGather{2};
  static constexpr std::size_t kGatherLines = 256;

  // Starts the writer thread; failing to start it throws (the process cannot log).
  LogLineQueue(std::size_t capacity, Writer write, std::chrono::milliseconds gather = kGather,
               BatchEnd batch_end = {});
  ~LogLineQueue();
  LogLineQueue(const LogLineQueue&) = delete;
  LogLineQueue& operator=(const LogLineQueue&) = delete;

  // False when the line was dropped: the queue is full or stopped.
  bool push(std::string line);
  // Writes what is queued, then ends the writer thread. Later pushes are dropped.
  void stop();
  // Waits until every line queued so far is written (or the writer has ended); lines queued
  // meanwhile by other threads are not waited for.
  void drain();
  std::uint64_t dropped() const;

 private:
  void run();

  const std::size_t capacity_;
  const std::chrono::milliseconds gather_;
  Writer write_;
  BatchEnd batch_end_;
  mutable std::mutex mu_;
  std::condition_variable wake_, idle_;
  std::deque<std::string> lines_;
  std::uint64_t dropped_ = 0;
  std::uint64_t queued_ = 0;       // lines taken by push, ever
  std::uint64_t written_ = 0;      // of those, the ones whose batch has been written
  std::uint64_t hurry_until_ = 0;  // a drain waits for this many written: no gathering until then
  bool stopping_ = false;
  bool ended_ = false;
  bool sleeping_ = false;   // the writer waits for lines: the next push wakes it
  bool gathering_ = false;  // the writer waits for the rest of a burst
  std::thread writer_;
};

}  // namespace wendro::daemon
