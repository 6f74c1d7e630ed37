// The write-ahead log copied back into the store file by the checkpoint thread, and started
// again from its beginning once it passes its bound, while the writer goes on.

#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "daemon/db/engine/timed_lock.hpp"
#include "daemon/db/engine/wal_checkpointer.hpp"
#include "tests/daemon/db/db_test_support.hpp"
#include "tests/support/eventually.hpp"

namespace wendro::db {
namespace {

using namespace std::chrono_literals;

// A store file in WAL mode with one table, its writer behind the lock the daemon uses, and the
// checkpoint thread attached to it.
struct Store {
  testing::TempDir dir;
  std::string file = dir.file("store.sqlite3").string();
  std::unique_ptr<LockSlot> writer;
  std::shared_ptr<WalCheckpointer> checkpointer;

  explicit Store(std::uint64_t reset_bytes = kWalResetBytes) {
    auto opened = Connection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(opened->exec("PRAGMA journal_mode = WAL; PRAGMA journal_size_limit = 1048576; CREATE TABLE t (v BLOB);"));
    writer = std::make_unique<LockSlot>(std::move(*opened));
    auto started = WalCheckpointer::start(file, reset_bytes);
    EXPECT_TRUE(started) << started.error().to_string();
    checkpointer = std::move(*started);
    EXPECT_TRUE(checkpointer->attach(*writer));
  }
  // As the store closes: the thread stops, the writer closes (its hook points at the
  // checkpointer), then the checkpointer's connection.
  ~Store() {
    checkpointer->stop();
    writer.reset();
    checkpointer.reset();
  }
  // One transaction as the daemon's writes run them: deferred, reading before it writes.
  Result<void> commit_rows(int rows, int bytes) {
    auto guard = lock_db(*writer);
    if (!guard) return pass_error(guard);
    Transaction tx(guard->conn());
    if (auto r = tx.begin(); !r) return r;
    if (auto r = guard->conn().exec("SELECT count(*) FROM t;"); !r) return r;
    auto st = guard->conn().prepare_assembled("INSERT INTO t VALUES (zeroblob(" + std::to_string(bytes) + "))");
    if (!st) return pass_error(st);
    for (int i = 0; i < rows; ++i) {
      st->reset();
      if (auto r = st->run(); !r) return r;
    }
    return tx.commit();
  }
  std::uint64_t wal_bytes() const {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file + "-wal", ec);
    return ec ? 0 : size;
  }
};

TEST(WalCheckpointer, CommitsPastTheThresholdAreCopiedByTheThread) {
  Store store;
  // Small commits stay in the log.
  ASSERT_TRUE(store.commit_rows(1, 1000));
  EXPECT_EQ(store.checkpointer->checkpoints(), 0u);

  // A commit of about 2,000 pages wakes the thread, which copies them into the file.
  ASSERT_TRUE(store.commit_rows(2000, 4000));
  EXPECT_TRUE(test_support::eventually([&] { return store.checkpointer->checkpoints() >= 1; }, 10s, "a checkpoint"));
  EXPECT_TRUE(test_support::eventually(
      [&] { return std::filesystem::file_size(store.file) > 2000u * 4000u; }, 10s, "the pages in the store file"));
  EXPECT_EQ(store.checkpointer->resets(), 0u) << "a log within its bound is not restarted";
}

// A steady stream of commits never lets a passive copy catch up: without a restart the log
// grows for as long as the stream lasts. The restart must not fail the writer's transactions
// (a deferred one that has read is refused its write when another connection holds the lock).
// The writer paces itself as the daemon's bulk writers do: a writer that takes the lock again
// the moment it lets it go can keep the thread's restart waiting for seconds on a loaded
// machine (the lock is not fair), and only the pacing lets it in.
TEST(WalCheckpointer, ALogPastItsBoundIsRestartedWhileTheWriterGoesOn) {
  Store store(2u << 20);
  std::uint64_t largest = 0;
  for (int i = 0; i < 300; ++i) {
    store.checkpointer->pace_writer();
    ASSERT_TRUE(store.commit_rows(40, 4000)) << "commit " << i;
    largest = std::max(largest, store.wal_bytes());
  }
  EXPECT_GE(store.checkpointer->resets(), 2u);
  // The bound, a commit's frames written while the thread catches up, and one more commit.
  EXPECT_LT(largest, 16u << 20) << "48 MB were written";
  EXPECT_EQ(testing::RawDb(store.file).one("SELECT count(*) FROM t"), "12000");
}

// A reader on old frames keeps the log: the restart gives up after a short wait, the writer
// neither fails nor waits long, and the log is restarted once the reader is gone.
TEST(WalCheckpointer, AReaderOnOldFramesDelaysTheRestartAndFailsNoWrite) {
  Store store(1u << 20);
  ASSERT_TRUE(store.commit_rows(1, 100));
  testing::RawDb reader(store.file);
  reader.exec("BEGIN; SELECT count(*) FROM t;");
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(store.commit_rows(40, 4000)) << "commit " << i;
  EXPECT_EQ(store.checkpointer->resets(), 0u);
  EXPECT_GT(store.wal_bytes(), 4u << 20);
  reader.exec("COMMIT;");
  EXPECT_TRUE(test_support::eventually(
      [&] {
        if (!store.commit_rows(40, 4000)) return false;
        return store.checkpointer->resets() >= 1 && store.wal_bytes() < (2u << 20);
      },
      20s, "a restart and the log cut back"));
}

// A checkpoint that cuts the log under the writer's lock first has the thread copy the log and
// flush the file without it: under the lock only what came since is left.
TEST(WalCheckpointer, ACatchUpCopiesTheLogWithoutTheWritersLock) {
  Store store;
  ASSERT_TRUE(store.commit_rows(900, 4000));  // below the frames that wake the thread
  const auto before = std::filesystem::file_size(store.file);
  auto writer = lock_db(*store.writer);
  ASSERT_TRUE(writer);
  catch_up_store_log(store.file);
  EXPECT_GT(std::filesystem::file_size(store.file), before + 800u * 4000u);
}

// A bulk writer that finds the log past its bound waits, before it takes the writer's lock,
// for a copy that begins after its last commit: the copies then keep up with it however slow
// the disk is, instead of the log growing until a copy holds every writer. Under the bound it
// never waits.
TEST(WalCheckpointer, ABulkWriterPastTheBoundWaitsForTheNextCopy) {
  Store store(1u << 20);
  std::atomic<bool> paced{false};
  std::thread under([&] {
    store.checkpointer->pace_writer();
    paced = true;
  });
  under.join();
  EXPECT_TRUE(paced.load()) << "a log within its bound keeps no writer waiting";

  // The thread copies nothing while the test holds the copies' mutex.
  std::unique_lock copies(checkpoint_mutex());
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(store.commit_rows(40, 4000)) << "commit " << i;
  paced = false;
  std::thread past([&] {
    store.checkpointer->pace_writer();
    paced = true;
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(paced.load()) << "a writer 3 MB past the bound went on before any copy";
  copies.unlock();
  EXPECT_TRUE(test_support::eventually([&] { return paced.load(); }, 10s, "the paced writer going on"));
  past.join();
  // Its next write finds the log copied back: the log starts again from its beginning.
  EXPECT_TRUE(test_support::eventually(
      [&] { return store.commit_rows(1, 100) && store.wal_bytes() <= (1u << 20); }, 10s, "the log started again"));
}

// Below twice the bound too, a bulk writer waits while the log holds more than the thread's
// copies have reached: on a slow disk the log would otherwise fill with output faster than the
// copies and flushes drain it, until one copy under the writer's lock took seconds. Frames a
// reader keeps from the copies hold no writer back: no wait of the writer brings them nearer.
TEST(WalCheckpointer, ABulkWriterFarAheadOfTheCopiesWaitsForThemAndNotForAReader) {
  constexpr int kAhead = WalCheckpointer::kPaceBacklogFrames + 1000;
  auto paced_within = [](Store& store, std::chrono::milliseconds limit) {
    std::atomic<bool> paced{false};
    std::thread writer([&] {
      store.checkpointer->pace_writer();
      paced = true;
    });
    const bool in_time = test_support::eventually([&] { return paced.load(); }, limit, "the paced writer going on");
    writer.join();
    return in_time;
  };
  {
    Store store;
    std::unique_lock copies(checkpoint_mutex());
    ASSERT_TRUE(store.commit_rows(kAhead, 4000));
    std::atomic<bool> paced{false};
    std::thread writer([&] {
      store.checkpointer->pace_writer();
      paced = true;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(paced.load()) << "a writer far ahead of the copies went on before any copy";
    copies.unlock();
    EXPECT_TRUE(test_support::eventually([&] { return paced.load(); }, 10s, "the paced writer going on"));
    writer.join();
    EXPECT_TRUE(paced_within(store, 1s)) << "a writer whose commits were copied still waited";
  }
  {
    Store store;
    ASSERT_TRUE(store.commit_rows(1, 100));
    testing::RawDb reader(store.file);
    reader.exec("BEGIN; SELECT count(*) FROM t;");
    ASSERT_TRUE(store.commit_rows(kAhead, 4000));
    EXPECT_TRUE(test_support::eventually([&] { return store.checkpointer->checkpoints() >= 1; }, 10s, "a copy"));
    EXPECT_TRUE(paced_within(store, 2s)) << "a writer waited for frames a reader keeps";
    reader.exec("COMMIT;");
  }
}

// SQLite flushes the store file only after a copy that reached the log's end; under a steady
// stream none does, and the first that does, or the restart under the writer's lock, would
// write back everything copied since. The thread flushes the file itself once its copies put
// enough there.
TEST(WalCheckpointer, CopiesThatNeverReachTheLogsEndAreFlushedByTheThread) {
  Store store;
  {
    // The copy that follows stops at the reader's frames, short of the log's end.
    std::unique_lock copies(checkpoint_mutex());
    ASSERT_TRUE(store.commit_rows(WalCheckpointer::kFlushFrames + 500, 4000));
    testing::RawDb reader(store.file);
    reader.exec("BEGIN; SELECT count(*) FROM t;");
    ASSERT_TRUE(store.commit_rows(1100, 100));
    copies.unlock();
    EXPECT_TRUE(test_support::eventually([&] { return store.checkpointer->checkpoints() >= 1; }, 10s, "a copy"));
    EXPECT_TRUE(test_support::eventually([&] { return store.checkpointer->unflushed_frames() == 0; }, 10s,
                                         "the copied pages flushed"));
    reader.exec("COMMIT;");
  }
  EXPECT_EQ(testing::RawDb(store.file).one("SELECT count(*) FROM t"),
            std::to_string(WalCheckpointer::kFlushFrames + 500 + 1100));
}

}  // namespace
}  // namespace wendro::db
