#pragma once
// Copies the write-ahead log back into the database file on a thread and a connection of its
// own, so that the writer's commits, and everyone waiting for the writer's lock, never wait
// for that copy and its two flushes to disk. SQLite's own automatic checkpoint would run them
// inside the commit that crossed its threshold.
//
// The copies are SQLite's passive checkpoints: what each copies is already committed and in
// the log, so nothing the store promises after a crash changes; they never block the writer or
// a reader, and one that finds another checkpoint running leaves it to that one.
//
// Under a steady stream of commits a passive copy never quite catches up, and SQLite starts the
// log again from its beginning only once it has (the file would grow for as long as the stream
// lasts). Once the log passes its bound the thread copies until little is left, then takes the
// writer's lock only to copy that rest and restart the log: the writer waits for that last
// step (about one flush to disk), never for the bulk of the copy.
//
// SQLite flushes the store file only when a copy reaches the log's end, which under a steady
// stream none does: whatever flushes it next (the restart, or a copy under the writer's lock)
// would write back everything the copies put there since, hundreds of megabytes on a slow
// disk. So the thread flushes the file itself, outside the writer's lock, once its copies
// have put kFlushFrames there since the last flush.
//
// A writer that commits to the page cache still outruns copies and flushes that wait on the
// disk. So a bulk writer (the sessions' output, the removal of ended sessions' output) first
// waits, outside the writer's lock, while the log holds more than kPaceBacklogFrames that no
// copy has reached yet: the copies then keep up with it however slow the disk is, its
// producers wait as for any slow write, and no copy or flush under the lock grows large. Past
// twice the bound it waits for a copy that begins after its last commit: unless another
// writer commits meanwhile that copy reaches the log's end and flushes the file itself, and
// the writer's next write starts the log again from its beginning, which needs no flush.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "daemon/db/engine/sql.hpp"
#include "util/error.hpp"

namespace wendro::db {

class LockSlot;

// Held by each checkpoint for its whole length, the thread's and those the writer runs itself
// on request (the periodic one, a large log's): SQLite answers a checkpoint that meets another
// one with "busy" rather than waiting for it. One for every store of the process. Taken after
// the writer's lock by whoever holds both.
std::mutex& checkpoint_mutex();

// Marks, for its length, a checkpoint that keeps the store's writer from writing: a restart of
// the log under the writer's lock, or a copy the writer runs itself. Such a pause ends by
// itself once the checkpoint's flush to disk is done, however busy the disk; output waiting for
// the store rides it out on a larger bound than a writer that cannot keep up gets.
class WriterCheckpointPause {
 public:
  WriterCheckpointPause();
  ~WriterCheckpointPause();
  WriterCheckpointPause(const WriterCheckpointPause&) = delete;
  WriterCheckpointPause& operator=(const WriterCheckpointPause&) = delete;
};
// Whether such a checkpoint runs now (in any store of the process).
bool writer_checkpoint_running();

// For the bulk writer of the store in `file`, before it takes the writer's lock: see
// `WalCheckpointer::pace_writer`. Returns at once when the store has no checkpoint thread.
void pace_store_writer(const std::string& file);

// Before a checkpoint that copies the whole log under the writer's lock (and cuts it): has the
// thread copy what the log holds now and flush the store file, and waits for that (at most
// `kPaceWaitMs`), so that under the lock only what came since is copied and flushed. Returns at
// once when the store has no checkpoint thread.
void catch_up_store_log(const std::string& file);

// The thread restarts the log once it holds this much.
inline constexpr std::uint64_t kWalResetBytes = std::uint64_t{64} << 20;

class WalCheckpointer {
 public:
  // The writer's commits wake the thread once the log holds this many frames (SQLite's own
  // threshold), and copy the log themselves past the second one: the thread has fallen that far
  // behind (four times the bound it restarts the log at), and the log is not to grow without
  // bound.
  static constexpr int kWakeFrames = 1000;
  static constexpr int kWriterFrames = 65536;
  // The log is restarted once the passive copies leave at most this many frames, or after this
  // many passes (a reader on old frames keeps them).
  static constexpr int kResetRestFrames = 256;
  static constexpr int kResetPasses = 4;
  // How long a restart waits for readers still on its frames (the writer waits as long).
  static constexpr int kReaderWaitMs = 50;
  // A bulk writer is paced once the log holds this many times its bound: the thread has fallen
  // behind (a restart under the writer's lock is due at the bound itself).
  static constexpr int kPaceFactor = 2;
  // A bulk writer is paced while the log holds more than this many frames no copy has reached:
  // about 24 MiB of 4 KiB pages, so that a commit of output (up to 16 MiB) goes on while the
  // thread copies the one before, and a copy never holds more than about two.
  static constexpr int kPaceBacklogFrames = 6144;
  // The thread flushes the store file once its copies put this many frames there unflushed.
  static constexpr int kFlushFrames = 4096;
  // The longest a paced writer waits for one copy (a stopped thread or a stuck disk never
  // stops it for good: the backstop copy then runs as before).
  static constexpr int kPaceWaitMs = 5000;

  // Opens its connection to the store file and starts the thread.
  static Result<std::shared_ptr<WalCheckpointer>> start(const std::string& file,
                                                        std::uint64_t reset_bytes = kWalResetBytes);
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;
  // Stops the thread; the connection closes with it (the store's last one checkpoints the
  // whole log, as SQLite does).
  ~WalCheckpointer();

  // Installs the commit hook on the writer, which must be closed before this object goes, and
  // lets the thread take the writer's lock to restart the log; stop() first when the slot goes.
  Result<void> attach(LockSlot& writer);
  // Stops the thread (it no longer touches the writer's slot); idempotent.
  void stop();
  // The passive checkpoints the thread has run, and the times it restarted the log.
  std::uint64_t checkpoints() const;
  std::uint64_t resets() const;
  // While more than kPaceBacklogFrames of the log are not copied yet, waits for copies to
  // reach them; once the log is kPaceFactor times past its bound, for a copy that begins after
  // the writer's last commit to end; at most kPaceWaitMs, at once otherwise. Never with the
  // writer's lock held.
  void pace_writer();
  // The frames the store file holds from copies since it was last flushed.
  int unflushed_frames() const;
  // See `catch_up_store_log`.
  void catch_up();

 private:
  WalCheckpointer(Connection conn, int reset_frames);
  static int on_commit(void* self, sqlite3* db, const char* name, int frames);
  void wake();
  void run();
  // One passive copy: whether it ran, the log's frames and those it left uncopied (a reader
  // keeps them, or the writer committed them meanwhile).
  struct Copy {
    bool done = false;
    int frames = 0;
    int left = 0;
  };
  Copy copy_log();
  void reset_log();
  // Writes the store file's pages back to the disk (what the copies wrote).
  void flush_store_file();
  // Whether a bulk writer waits now (under `mutex_`), given the copies ended when it came.
  bool writer_behind(std::uint64_t copies_wanted) const;
  // Under `mutex_`: the log now has `frames` from its beginning.
  void start_log_again(int frames);

  Connection conn_;
  const int reset_frames_;
  mutable std::mutex mutex_;
  std::condition_variable wakeup_;
  LockSlot* writer_ = nullptr;
  // The log's frames as the writer's last commit left them (set by its commit hook).
  std::atomic<int> committed_frames_{0};
  // Under `mutex_`, of the log as it is now: its frames as the last commit left them, the
  // frames the copies have reached (or that readers keep from them), those copied into the
  // store file, and those of them the file held at its last flush. A log started again from
  // its beginning starts them all at 0 (`start_log_again`).
  int log_frames_ = 0;
  int reached_frames_ = 0;
  int backfill_frames_ = 0;
  int flushed_frames_ = 0;
  // Copies begun and ended (under `mutex_`); a paced writer waits on `copied_`.
  std::uint64_t copies_begun_ = 0;
  std::uint64_t copies_ended_ = 0;
  std::condition_variable copied_;
  // Catch-ups asked for, and the last one a copy and flush served (under `mutex_`).
  std::uint64_t catch_ups_asked_ = 0;
  std::uint64_t catch_ups_served_ = 0;
  bool pending_ = false;
  bool stopping_ = false;
  std::uint64_t checkpoints_ = 0;
  std::uint64_t resets_ = 0;
  std::thread thread_;
};

}  // namespace wendro::db
