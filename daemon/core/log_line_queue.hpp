#pragma once
// The hand-over between the threads that log and the one thread that writes the log file: a
// bounded queue of formatted lines. A full queue drops the new line rather than making the
// caller wait, so a slow disk never holds up request handling or terminal I/O. Lines take
// memory only while they wait.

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

  // Starts the writer thread; failing to start it throws (the process cannot log).
  LogLineQueue(std::size_t capacity, Writer write);
  ~LogLineQueue();
  LogLineQueue(const LogLineQueue&) = delete;
  LogLineQueue& operator=(const LogLineQueue&) = delete;

  // False when the line was dropped: the queue is full or stopped.
  bool push(std::string line);
  // Writes what is queued, then ends the writer thread. Later pushes are dropped.
  void stop();
  // Waits until every line queued so far is written (or the writer has ended).
  void drain();
  std::uint64_t dropped() const;

 private:
  void run();

  const std::size_t capacity_;
  Writer write_;
  mutable std::mutex mu_;
  std::condition_variable wake_, idle_;
  std::deque<std::string> lines_;
  std::uint64_t dropped_ = 0;
  bool stopping_ = false;
  bool writing_ = false;
  bool ended_ = false;
  bool sleeping_ = false;  // the writer waits for lines: the next push wakes it
  std::thread writer_;
};

}  // namespace wendro::daemon
