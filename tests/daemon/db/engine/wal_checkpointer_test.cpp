// The write-ahead log copied back into the store file by the checkpoint thread.

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

#include "daemon/db/engine/wal_checkpointer.hpp"
#include "tests/daemon/db/db_test_support.hpp"
#include "tests/support/eventually.hpp"

namespace wendro::db {
namespace {

using namespace std::chrono_literals;

TEST(WalCheckpointer, CommitsPastTheThresholdAreCopiedByTheThread) {
  testing::TempDir dir;
  const std::string file = dir.file("store.sqlite3").string();
  auto opened = Connection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  ASSERT_TRUE(opened);
  auto writer = std::make_unique<Connection>(std::move(*opened));
  ASSERT_TRUE(writer->exec("PRAGMA journal_mode = WAL; CREATE TABLE t (v BLOB);"));
  auto checkpointer = WalCheckpointer::start(file);
  ASSERT_TRUE(checkpointer) << checkpointer.error().to_string();
  (*checkpointer)->attach(*writer);

  // Small commits stay in the log.
  ASSERT_TRUE(writer->exec("INSERT INTO t VALUES (zeroblob(1000));"));
  EXPECT_EQ((*checkpointer)->checkpoints(), 0u);

  // A commit of about 2,000 pages wakes the thread, which copies them into the file.
  ASSERT_TRUE(writer->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                           " INSERT INTO t SELECT zeroblob(4000) FROM n;"));
  EXPECT_TRUE(test_support::eventually([&] { return (*checkpointer)->checkpoints() >= 1; }, 10s, "a checkpoint"));
  EXPECT_TRUE(test_support::eventually(
      [&] { return std::filesystem::file_size(file) > 2000u * 4000u; }, 10s, "the pages in the store file"));

  // The writer closes first (its hook points at the checkpointer), then the thread stops.
  writer.reset();
  checkpointer->reset();
  EXPECT_EQ(testing::RawDb(file).one("SELECT count(*) FROM t"), "2001");
}

}  // namespace
}  // namespace wendro::db
