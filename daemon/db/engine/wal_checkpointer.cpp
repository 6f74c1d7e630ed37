#include "daemon/db/engine/wal_checkpointer.hpp"

#include "daemon/db/engine/log.hpp"

namespace wendro::db {

std::mutex& checkpoint_mutex() {
  static std::mutex m;
  return m;
}

Result<std::shared_ptr<WalCheckpointer>> WalCheckpointer::start(const std::string& file) {
  auto conn = Connection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!conn) return std::unexpected(Error(conn.error()).context("failed to open the checkpoint connection"));
  // A connection finds the log only when it first reads the store; until then a checkpoint
  // has nothing to copy.
  if (auto r = conn->exec("PRAGMA journal_mode;"); !r)
    return std::unexpected(Error(r.error()).context("failed to open the checkpoint connection"));
  std::shared_ptr<WalCheckpointer> c(new WalCheckpointer(std::move(*conn)));
  c->thread_ = std::thread([raw = c.get()] { raw->run(); });
  return c;
}

WalCheckpointer::WalCheckpointer(Connection conn) : conn_(std::move(conn)) {}

WalCheckpointer::~WalCheckpointer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wakeup_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void WalCheckpointer::attach(Connection& writer) { sqlite3_wal_hook(writer.raw(), &WalCheckpointer::on_commit, this); }

std::uint64_t WalCheckpointer::checkpoints() const {
  std::lock_guard lock(mutex_);
  return checkpoints_;
}

int WalCheckpointer::on_commit(void* self, sqlite3* db, const char* name, int frames) {
  if (frames >= kWriterFrames) {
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
    int rc;
    {
      std::lock_guard copying(checkpoint_mutex());
      rc = sqlite3_wal_checkpoint_v2(conn_.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    if (rc != SQLITE_OK && rc != SQLITE_BUSY)
      logger(kDbTarget).warn("background WAL checkpoint failed", {daemon::kv("error", sqlite_error(conn_.raw()).to_string())});
    std::lock_guard lock(mutex_);
    ++checkpoints_;
  }
}

}  // namespace wendro::db
