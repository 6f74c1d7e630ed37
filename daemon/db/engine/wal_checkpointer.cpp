#include "daemon/db/engine/wal_checkpointer.hpp"

#include <algorithm>
#include <chrono>
#include <map>

#include "daemon/db/engine/log.hpp"
#include "daemon/db/engine/timed_lock.hpp"

namespace wendro::db {

std::mutex& checkpoint_mutex() {
  static std::mutex m;
  return m;
}

namespace {
std::atomic<int>& writer_checkpoints() {
  static std::atomic<int> running{0};
  return running;
}
}  // namespace

WriterCheckpointPause::WriterCheckpointPause() { writer_checkpoints().fetch_add(1, std::memory_order_relaxed); }
WriterCheckpointPause::~WriterCheckpointPause() { writer_checkpoints().fetch_sub(1, std::memory_order_relaxed); }
bool writer_checkpoint_running() { return writer_checkpoints().load(std::memory_order_relaxed) > 0; }

namespace {
// The checkpointers of the process's stores by file, for their bulk writers' pacing.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<WalCheckpointer>> by_file;
};
Registry& registry() {
  static Registry r;
  return r;
}
}  // namespace

void pace_store_writer(const std::string& file) {
  std::shared_ptr<WalCheckpointer> checkpointer;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.by_file.find(file);
    if (it != r.by_file.end()) checkpointer = it->second.lock();
  }
  if (checkpointer) checkpointer->pace_writer();
}

void catch_up_store_log(const std::string& file) {
  std::shared_ptr<WalCheckpointer> checkpointer;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.by_file.find(file);
    if (it != r.by_file.end()) checkpointer = it->second.lock();
  }
  if (checkpointer) checkpointer->catch_up();
}

Result<std::shared_ptr<WalCheckpointer>> WalCheckpointer::start(const std::string& file, std::uint64_t reset_bytes) {
  auto conn = Connection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!conn) return std::unexpected(Error(conn.error()).context("failed to open the checkpoint connection"));
  // A connection finds the log only when it first reads the store; until then a checkpoint
  // has nothing to copy.
  if (auto r = conn->exec("PRAGMA journal_mode;"); !r)
    return std::unexpected(Error(r.error()).context("failed to open the checkpoint connection"));
  // Only a restart of the log waits (passive copies never do): for readers still on its
  // frames, while the writer waits on it.
  if (sqlite3_busy_timeout(conn->raw(), kReaderWaitMs) != SQLITE_OK)
    return std::unexpected(sqlite_error(conn->raw()).context("failed to open the checkpoint connection"));
  auto page = conn->prepare("PRAGMA page_size");
  if (!page) return std::unexpected(Error(page.error()).context("failed to read the page size"));
  auto row = page->step();
  auto size = row && *row ? page->integer(0) : Result<std::int64_t>(0);
  if (!size || *size <= 0) return fail("failed to read the page size");
  // A frame is a page and its 24-byte header.
  const std::uint64_t frame_bytes = static_cast<std::uint64_t>(*size) + 24;
  const int reset_frames = static_cast<int>(std::max<std::uint64_t>(1, reset_bytes / frame_bytes));
  std::shared_ptr<WalCheckpointer> c(new WalCheckpointer(std::move(*conn), reset_frames));
  c->thread_ = std::thread([raw = c.get()] { raw->run(); });
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.by_file[file] = c;
  }
  return c;
}

WalCheckpointer::WalCheckpointer(Connection conn, int reset_frames) : conn_(std::move(conn)), reset_frames_(reset_frames) {}

WalCheckpointer::~WalCheckpointer() { stop(); }

void WalCheckpointer::stop() {
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.by_file, [this](const auto& entry) {
      auto held = entry.second.lock();
      return !held || held.get() == this;
    });
  }
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wakeup_.notify_one();
  copied_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Result<void> WalCheckpointer::attach(LockSlot& writer) {
  auto guard = lock_db(writer);
  if (!guard) return pass_error(guard);
  {
    std::lock_guard lock(mutex_);
    writer_ = &writer;
  }
  sqlite3_wal_hook(guard->conn().raw(), &WalCheckpointer::on_commit, this);
  return {};
}

std::uint64_t WalCheckpointer::checkpoints() const {
  std::lock_guard lock(mutex_);
  return checkpoints_;
}

std::uint64_t WalCheckpointer::resets() const {
  std::lock_guard lock(mutex_);
  return resets_;
}

int WalCheckpointer::unflushed_frames() const {
  std::lock_guard lock(mutex_);
  return backfill_frames_ - flushed_frames_;
}

bool WalCheckpointer::writer_behind(std::uint64_t copies_wanted) const {
  if (log_frames_ - reached_frames_ > kPaceBacklogFrames) return true;
  return log_frames_ >= kPaceFactor * reset_frames_ && copies_ended_ < copies_wanted;
}

void WalCheckpointer::start_log_again(int frames) {
  log_frames_ = frames;
  reached_frames_ = backfill_frames_ = flushed_frames_ = 0;
}

void WalCheckpointer::pace_writer() {
  std::unique_lock lock(mutex_);
  // The next copy to begin starts after the writer's last commit.
  const std::uint64_t wanted = copies_begun_ + 1;
  if (stopping_ || !writer_behind(wanted)) return;
  pending_ = true;
  wakeup_.notify_one();
  copied_.wait_for(lock, std::chrono::milliseconds(kPaceWaitMs),
                   [&] { return stopping_ || !writer_behind(wanted); });
}

void WalCheckpointer::catch_up() {
  std::unique_lock lock(mutex_);
  if (stopping_) return;
  const std::uint64_t asked = ++catch_ups_asked_;
  pending_ = true;
  wakeup_.notify_one();
  copied_.wait_for(lock, std::chrono::milliseconds(kPaceWaitMs),
                   [&] { return stopping_ || catch_ups_served_ >= asked; });
}

int WalCheckpointer::on_commit(void* self, sqlite3* db, const char* name, int frames) {
  auto* checkpointer = static_cast<WalCheckpointer*>(self);
  checkpointer->committed_frames_.store(frames, std::memory_order_relaxed);
  {
    std::lock_guard lock(checkpointer->mutex_);
    // Fewer frames than the last commit left: the log was started again from its beginning.
    if (frames < checkpointer->log_frames_) checkpointer->start_log_again(frames);
    checkpointer->log_frames_ = frames;
  }
  if (frames >= kWriterFrames) {
    WriterCheckpointPause pause;
    // Busy (another checkpoint running) is no failure: that one copies the log.
    (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  } else if (frames >= kWakeFrames) {
    static_cast<WalCheckpointer*>(self)->wake();
  }
  return SQLITE_OK;
}

void WalCheckpointer::wake() {
  {
    std::lock_guard lock(mutex_);
    if (pending_) return;
    pending_ = true;
  }
  wakeup_.notify_one();
}

void WalCheckpointer::run() {
  for (;;) {
    std::uint64_t serving, served;
    {
      std::unique_lock lock(mutex_);
      wakeup_.wait(lock, [&] { return pending_ || stopping_; });
      if (stopping_) return;
      pending_ = false;
      serving = catch_ups_asked_;
      served = catch_ups_served_;
    }
    // The frame count, not the file's size: the file keeps its size after a restart until the
    // writer's next commit cuts it.
    const Copy copy = copy_log();
    if (serving > served || (copy.done && unflushed_frames() >= kFlushFrames)) flush_store_file();
    if (serving > served) {
      {
        std::lock_guard lock(mutex_);
        catch_ups_served_ = serving;
      }
      copied_.notify_all();
    }
    if (copy.done && copy.frames >= reset_frames_) reset_log();
  }
}

WalCheckpointer::Copy WalCheckpointer::copy_log() {
  int frames = 0, copied = 0, rc;
  int frames_before = 0;
  {
    std::lock_guard copying(checkpoint_mutex());
    {
      std::lock_guard lock(mutex_);
      ++copies_begun_;
      frames_before = log_frames_;
    }
    rc = sqlite3_wal_checkpoint_v2(conn_.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
  }
  {
    std::lock_guard lock(mutex_);
    ++checkpoints_;
    ++copies_ended_;
    if (rc == SQLITE_OK) {
      // The copy saw the log as it was when it began. Fewer frames than the last commit left:
      // someone started the log again since (a restart, a cut), and no commit came after.
      if (frames < frames_before && log_frames_ == frames_before) start_log_again(frames);
      if (frames <= log_frames_) {
        // Frames a reader keeps count as reached: no writer's wait brings them nearer.
        reached_frames_ = std::max(reached_frames_, frames);
        backfill_frames_ = std::max(backfill_frames_, copied);
        // A copy that reached the log's end had SQLite flush the file.
        if (copied == log_frames_) flushed_frames_ = backfill_frames_;
      }
    }
  }
  copied_.notify_all();
  if (rc == SQLITE_OK) return {.done = true, .frames = frames, .left = frames > copied ? frames - copied : 0};
  if (rc != SQLITE_BUSY)
    logger(kDbTarget).warn("background WAL checkpoint failed", {daemon::kv("error", sqlite_error(conn_.raw()).to_string())});
  return {};
}

void WalCheckpointer::flush_store_file() {
  // The store file's own handle on this connection: its flush writes back every page of the
  // file that waits, whoever wrote it. Only this thread uses the connection.
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(conn_.raw(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
      !file->pMethods)
    return;
  int flushing;
  {
    std::lock_guard lock(mutex_);
    flushing = backfill_frames_;
  }
  // A failure costs only time: the checkpoint that follows flushes the pages itself, or fails.
  if (int rc = file->pMethods->xSync(file, SQLITE_SYNC_NORMAL); rc != SQLITE_OK) {
    logger(kDbTarget).warn("flushing the store file failed", {daemon::kv("error", sqlite3_errstr(rc))});
    return;
  }
  std::lock_guard lock(mutex_);
  // Unless the log was started again meanwhile (then nothing of it is unflushed).
  if (flushing <= backfill_frames_) flushed_frames_ = std::max(flushed_frames_, flushing);
}

void WalCheckpointer::reset_log() {
  // The bulk is copied while the writer goes on; what it commits meanwhile is the rest.
  for (int pass = 0; pass < kResetPasses; ++pass) {
    const Copy copy = copy_log();
    if (!copy.done) return;
    if (copy.left <= kResetRestFrames) break;
  }
  // The restart flushes the file under the writer's lock: only the rest is left unflushed.
  if (unflushed_frames() > 0) flush_store_file();
  LockSlot* writer;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || !writer_) return;
    writer = writer_;
  }
  // The writer's connection is idle while its lock is held here, so the restart never meets its
  // transactions (a deferred one that read first would be refused its write, not made to wait).
  // A restart copies the rest and waits for readers; the writer's next commit then writes the
  // log from its start and cuts the file back to the store's log size limit. Cutting the file
  // to nothing here instead would hold the writer for the truncation, which waits on the disk.
  auto guard = lock_db(*writer);
  if (!guard) return;
  // A paced writer started the log again itself: its copy reached the log's end.
  if (committed_frames_.load(std::memory_order_relaxed) < reset_frames_) return;
  int rc;
  {
    WriterCheckpointPause pause;
    std::lock_guard copying(checkpoint_mutex());
    rc = sqlite3_wal_checkpoint_v2(conn_.raw(), nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
  }
  if (rc == SQLITE_OK) {
    {
      std::lock_guard lock(mutex_);
      ++resets_;
      // The writer's next commit writes the log from its beginning.
      start_log_again(0);
    }
    copied_.notify_all();
  } else if (rc != SQLITE_BUSY) {
    // Busy: a reader still uses the log's frames; a later commit's wake tries again.
    logger(kDbTarget).warn("background WAL restart failed", {daemon::kv("error", sqlite_error(conn_.raw()).to_string())});
  }
}

}  // namespace wendro::db
