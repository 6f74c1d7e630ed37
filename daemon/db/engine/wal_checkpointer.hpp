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
// That last flush writes back everything the passive copies put in the store file since one
// last reached the log's end (SQLite flushes the file only then), and a writer that commits
// to the page cache outruns copies that wait on the disk: on a slow disk the log grows to the
// writer's own backstop, whose copy holds every writer for seconds. So a bulk writer (the
// sessions' output) that finds the log far past its bound first waits, outside the writer's
// lock, for a copy that begins after its last commit: unless another writer commits meanwhile
// that copy reaches the log's end and flushes the file itself, and the writer's next write
// starts the log again from its beginning, which needs no flush at all. Only that writer
// waits, in steps of one copy, and its producers wait as for any slow write.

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
  // Once the log is kPaceFactor times past its bound, waits for a copy that begins after the
  // writer's last commit to end (at most kPaceWaitMs); at once otherwise. Never with the
  // writer's lock held.
  void pace_writer();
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

  Connection conn_;
  const int reset_frames_;
  mutable std::mutex mutex_;
  std::condition_variable wakeup_;
  LockSlot* writer_ = nullptr;
  // The log's frames as the writer's last commit left them (set by its commit hook).
  std::atomic<int> committed_frames_{0};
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
