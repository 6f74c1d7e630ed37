#include "daemon/db/engine/wal_checkpointer.hpp"

#include <algorithm>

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
  return c;
}

WalCheckpointer::WalCheckpointer(Connection conn, int reset_frames) : conn_(std::move(conn)), reset_frames_(reset_frames) {}

WalCheckpointer::~WalCheckpointer() { stop(); }

void WalCheckpointer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wakeup_.notify_one();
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

int WalCheckpointer::on_commit(void* self, sqlite3* db, const char* name, int frames) {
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
    {
      std::unique_lock lock(mutex_);
      wakeup_.wait(lock, [&] { return pending_ || stopping_; });
      if (stopping_) return;
      pending_ = false;
    }
    // The frame count, not the file's size: the file keeps its size after a restart until the
    // writer's next commit cuts it.
    const Copy copy = copy_log();
    if (copy.done && copy.frames >= reset_frames_) reset_log();
  }
}

WalCheckpointer::Copy WalCheckpointer::copy_log() {
  int frames = 0, copied = 0, rc;
  {
    std::lock_guard copying(checkpoint_mutex());
    rc = sqlite3_wal_checkpoint_v2(conn_.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
  }
  {
    std::lock_guard lock(mutex_);
    ++checkpoints_;
  }
  if (rc == SQLITE_OK) return {.done = true, .frames = frames, .left = frames > copied ? frames - copied : 0};
  if (rc != SQLITE_BUSY)
    logger(kDbTarget).warn("background WAL checkpoint failed", {daemon::kv("error", sqlite_error(conn_.raw()).to_string())});
  return {};
}

void WalCheckpointer::reset_log() {
  // The bulk is copied while the writer goes on; what it commits meanwhile is the rest.
  for (int pass = 0; pass < kResetPasses; ++pass) {
    const Copy copy = copy_log();
    if (!copy.done) return;
    if (copy.left <= kResetRestFrames) break;
  }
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
  int rc;
  {
    WriterCheckpointPause pause;
    std::lock_guard copying(checkpoint_mutex());
    rc = sqlite3_wal_checkpoint_v2(conn_.raw(), nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
  }
  if (rc == SQLITE_OK) {
    std::lock_guard lock(mutex_);
    ++resets_;
  } else if (rc != SQLITE_BUSY) {
    // Busy: a reader still uses the log's frames; a later commit's wake tries again.
    logger(kDbTarget).warn("background WAL restart failed", {daemon::kv("error", sqlite_error(conn_.raw()).to_string())});
  }
}

}  // namespace wendro::db
