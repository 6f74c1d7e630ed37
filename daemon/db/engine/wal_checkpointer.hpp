#pragma once
// Copies the write-ahead log back into the database file on a thread and a connection of its
// own, so that the writer's commits, and everyone waiting for the writer's lock, never wait
// for that copy and its two flushes to disk. SQLite's own automatic checkpoint would run them
// inside the commit that crossed its threshold.
//
// The checkpoints are SQLite's passive ones: what each copies is already committed and in the
// log, so nothing the store promises after a crash changes; they never block the writer or a
// reader, and one that finds another checkpoint running leaves it to that one.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "daemon/db/engine/sql.hpp"
#include "util/error.hpp"

namespace wendro::db {

// Held by each checkpoint of the thread for its whole length, and by the checkpoints the
// writer runs itself on request (the periodic one, a large log's): SQLite answers a checkpoint
// that meets another one with "busy" rather than waiting for it. One for every store of the
// process; the writer takes it while holding its own lock, the thread never takes that lock.
std::mutex& checkpoint_mutex();

class WalCheckpointer {
 public:
  // The writer's commits wake the thread once the log holds this many frames (SQLite's own
  // threshold), and checkpoint themselves past the second one: the thread has fallen that far
  // behind, and the log is not to grow without bound.
  static constexpr int kWakeFrames = 1000;
  static constexpr int kWriterFrames = 16384;

  // Opens its connection to the store file and starts the thread.
  static Result<std::shared_ptr<WalCheckpointer>> start(const std::string& file);
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;
  // Stops the thread; the connection closes with it (the store's last one checkpoints the
  // whole log, as SQLite does).
  ~WalCheckpointer();

  // Installs the commit hook on the writer, which must be closed before this object goes.
  void attach(Connection& writer);
  // The checkpoints the thread has run.
  std::uint64_t checkpoints() const;

 private:
  explicit WalCheckpointer(Connection conn);
  static int on_commit(void* self, sqlite3* db, const char* name, int frames);
  void wake();
  void run();

  Connection conn_;
  mutable std::mutex mutex_;
  std::condition_variable wakeup_;
  bool pending_ = false;
  bool stopping_ = false;
  std::uint64_t checkpoints_ = 0;
  std::thread thread_;
};

}  // namespace wendro::db
