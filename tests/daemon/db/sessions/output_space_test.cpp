// What a session's stored output may take of the disk: a terminal session keeps the newest
// part within its bound, a removed session's rows go in batches after its row, freed pages go
// back to the file system, the write-ahead log is cut back under load, and output reads do
// not wait for the writer.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "daemon/db/engine/store_space.hpp"
#include "daemon/db/sessions/output_bound.hpp"
#include "daemon/db/sessions/pty_holders.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

using namespace std::chrono_literals;
using testing::RawDb;

constexpr const char* kId = "0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d01";
constexpr const char* kOther = "7f0c2a51-3c1d-4d6e-8b9a-0e2f4a6c8d10";
constexpr std::size_t kChunk = 64 * 1024;

struct OutputSpace : testing::StoreTest {
  void SetUp() override {
    StoreTest::SetUp();
    save_row(kId, SessionMode::Pty);
  }
  void save_row(const char* id, SessionMode mode) {
    SessionRow row;
    row.id = id;
    row.mode = mode;
    row.working_dir = "/";
    ASSERT_TRUE(save_session(*db, row, {}));
  }
  // Writes `chunks` chunks of 64 KiB, each its own batch, through the terminal write path;
  // `after_each` runs after every batch.
  void write_terminal(SharedPendingOutput& out, int chunks, char fill = 'x',
                      const std::function<void()>& after_each = {}) {
    for (int i = 0; i < chunks; ++i) {
      {
        std::lock_guard lock(out.mutex);
        out.buffer.push(std::string(kChunk - 8, fill) + fmt::format("{:08}", i));
      }
      auto r = append_session_output(*db, kId, out);
      ASSERT_TRUE(r) << r.error().to_string();
      if (after_each) after_each();
    }
  }
  std::uint64_t stored_bytes(const char* id = kId) {
    return std::stoull(raw().one(fmt::format(
        "SELECT IFNULL(sum(length(CAST(line AS BLOB))), 0) FROM session_output WHERE session_id = '{}'", id)));
  }
  std::string newest_tail() {
    auto line = raw().one(fmt::format("SELECT line FROM session_output WHERE session_id = '{}' ORDER BY id DESC", kId));
    return line.substr(line.size() - 8);
  }
  std::uintmax_t file_size(const std::string& suffix = "") {
    std::error_code ec;
    auto n = std::filesystem::file_size(dir.file("data.sqlite3" + suffix), ec);
    return ec ? 0 : n;
  }
};

// A terminal session's buffer with the given bound (0: none).
struct TerminalOutput : SharedPendingOutput {
  explicit TerminalOutput(std::uint64_t limit) {
    buffer.coalesce = true;
    buffer.stored_limit = limit;
  }
};

TEST_F(OutputSpace, ATerminalSessionKeepsTheNewestPartWithinItsBound) {
  constexpr std::uint64_t kLimit = 1 << 20;
  TerminalOutput out(kLimit);
  {
    std::lock_guard lock(out.mutex);
    out.buffer.push(std::string(kResizeMarker) + "80,24");
  }
  const TrimmedOutput before = trimmed_output_totals();
  // The bound holds after every commit, not only on average.
  std::uint64_t peak = 0;
  write_terminal(out, 64, 'x', [&] { peak = std::max(peak, stored_bytes()); });  // 4 MiB
  EXPECT_LE(peak, kLimit);
  // What went is counted, rows and bytes: everything written but what is kept.
  const TrimmedOutput after = trimmed_output_totals();
  EXPECT_EQ(after.bytes - before.bytes, 64 * kChunk - stored_bytes() + std::string(kResizeMarker).size() + 5);
  EXPECT_EQ(after.rows - before.rows, 64 - std::stoull(raw().one("SELECT count(*) FROM session_output")) + 1);
  EXPECT_GE(stored_bytes(), kLimit - kChunk);
  EXPECT_EQ(newest_tail(), "00000063");
  // The size the screen was set to is still there for the replay.
  EXPECT_EQ(raw().one("SELECT count(*) FROM session_output WHERE line LIKE '__WENDRO_RESIZE__:%'"), "1");
  // What the buffer believes is stored is what is stored.
  std::lock_guard lock(out.mutex);
  ASSERT_TRUE(out.buffer.stored_bytes);
  EXPECT_EQ(*out.buffer.stored_bytes, stored_bytes());
}

// The bound removes rows by their ids without reading them: two bounded sessions whose rows
// interleave each keep their own newest part, and a resize marker amid the trimmed rows stays.
TEST_F(OutputSpace, InterleavedBoundedSessionsTrimOnlyTheirOwnRows) {
  save_row(kOther, SessionMode::Pty);
  constexpr std::uint64_t kLimit = 8 * kChunk;
  TerminalOutput mine(kLimit), other(kLimit);
  for (int i = 0; i < 24; ++i) {
    for (auto [id, out] : {std::pair{kId, &mine}, std::pair{kOther, &other}}) {
      {
        std::lock_guard lock(out->mutex);
        if (i == 3) out->buffer.push(std::string(kResizeMarker) + "80x24");
        out->buffer.push(std::string(kChunk - 8, 'z') + fmt::format("{:08}", i));
      }
      auto r = append_session_output(*db, id, *out);
      ASSERT_TRUE(r) << r.error().to_string();
      ASSERT_LE(stored_bytes(id), kLimit) << id << " after " << i;
    }
  }
  for (auto [id, out] : {std::pair{kId, &mine}, std::pair{kOther, &other}}) {
    // The newest eight rows, beside the marker: the oldest kept is the 17th row written.
    auto oldest = raw().one(fmt::format(
        "SELECT line FROM session_output WHERE session_id = '{}' AND line NOT LIKE '__WENDRO_RESIZE__:%' ORDER BY id", id));
    EXPECT_EQ(oldest.substr(oldest.size() - 8), "00000017") << id;
    EXPECT_EQ(raw().one(fmt::format("SELECT count(*) FROM session_output WHERE session_id = '{}'", id)), "8") << id;
    EXPECT_EQ(raw().one(fmt::format(
                  "SELECT count(*) FROM session_output WHERE session_id = '{}' AND line LIKE '__WENDRO_RESIZE__:%'", id)),
              "1")
        << id;
    std::lock_guard lock(out->mutex);
    ASSERT_TRUE(out->buffer.stored_bytes);
    EXPECT_EQ(*out->buffer.stored_bytes, stored_bytes(id)) << id;
  }
}

TEST_F(OutputSpace, RowsStoredBeforeTheBoundAreTrimmedFromTheNewestSide) {
  // Output an earlier run stored without a bound: the first write measures from the newest row.
  TerminalOutput unbounded(0);
  write_terminal(unbounded, 48, 'a');
  ASSERT_GE(stored_bytes(), 3u << 20);
  TerminalOutput out(1 << 20);
  write_terminal(out, 1, 'b');
  EXPECT_LE(stored_bytes(), (1u << 20) + kChunk);
  EXPECT_EQ(newest_tail(), "00000000");
}

TEST_F(OutputSpace, ATerminalWithoutABoundIsNotTrimmed) {
  TerminalOutput out(0);
  write_terminal(out, 24);
  EXPECT_EQ(stored_bytes(), 24 * kChunk);
}

TEST_F(OutputSpace, ADeletedSessionsOutputGoesInBatchesAfterItsRow) {
  save_row(kOther, SessionMode::Pty);
  TerminalOutput out(0);
  write_terminal(out, 40);
  ASSERT_TRUE(save_pty_holder(*db, PtyHolderRecord{kId, "ep", 42, std::nullopt, "s", {}, {}, {}, 7}));

  // The delete returns with the rows still stored; the session and holder rows are gone.
  ASSERT_TRUE(delete_session(*db, kId));
  auto r = raw();
  EXPECT_EQ(r.one("SELECT count(*) FROM sessions"), "1");
  EXPECT_EQ(r.one("SELECT count(*) FROM pty_holders"), "0");
  EXPECT_EQ(r.one(fmt::format("SELECT count(*) FROM session_output WHERE session_id = '{}'", kId)), "40");
  EXPECT_TRUE(RawDb(dir.file("data.sqlite3")).rows("PRAGMA foreign_key_check(pty_holders)").empty());

  std::vector<std::int64_t> batches;
  for (;;) {
    auto removed = remove_orphaned_output(*db, 16);
    ASSERT_TRUE(removed) << removed.error().to_string();
    if (*removed == 0) break;
    batches.push_back(*removed);
  }
  EXPECT_EQ(batches, (std::vector<std::int64_t>{16, 16, 8}));
  EXPECT_EQ(r.one("SELECT count(*) FROM session_output"), "0");
  // The writer still enforces the cascade for everything else.
  auto guard = lock_db(db->writer());
  ASSERT_TRUE(guard);
  auto fk = guard->conn().prepare("PRAGMA foreign_keys");
  ASSERT_TRUE(fk && *fk->step());
  EXPECT_EQ(*fk->integer(0), 1);
}

TEST_F(OutputSpace, OutputAnEarlierRunLeftWithoutASessionIsFoundAndRemoved) {
  {
    auto r = raw();
    r.exec("PRAGMA foreign_keys = OFF");
    r.exec(fmt::format("INSERT INTO session_output (session_id, line, recorded_at) VALUES ('{}', 'left', 'x')", kOther));
  }
  SharedPendingOutput out;
  out.buffer.push("kept");
  ASSERT_TRUE(append_session_output(*db, kId, out));
  auto removed = remove_orphaned_output(*db);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 1);
  EXPECT_EQ(*remove_orphaned_output(*db), 0);
  EXPECT_EQ(raw().one("SELECT group_concat(line) FROM session_output"), "kept");
}

TEST_F(OutputSpace, FreedPagesGoBackToTheFileSystem) {
  EXPECT_EQ(raw().one("PRAGMA auto_vacuum"), "2");
  TerminalOutput out(0);
  write_terminal(out, 160);  // 10 MiB
  ASSERT_TRUE(checkpoint_wal(*db));
  const auto full = file_size();
  ASSERT_TRUE(delete_session(*db, kId));
  while (*remove_orphaned_output(*db) > 0) {
  }
  // Fewer free pages than the minimum stay; more go back, a step at a time.
  EXPECT_EQ(*return_free_pages(*db, 100, 1'000'000), 0);
  std::int64_t returned = 0;
  for (;;) {
    auto step = return_free_pages(*db, 512, 16);
    ASSERT_TRUE(step) << step.error().to_string();
    if (*step == 0) break;
    EXPECT_LE(*step, 512);
    returned += *step;
  }
  EXPECT_GT(returned, 2000);
  ASSERT_TRUE(checkpoint_wal(*db));
  EXPECT_LT(file_size(), full / 4);
}

TEST_F(OutputSpace, AStoreMadeWithoutIncrementalVacuumIsRewrittenOnceAtOpen) {
  db.reset();
  {
    auto r = raw();
    r.exec("PRAGMA auto_vacuum = NONE");
    r.exec("VACUUM");
    ASSERT_EQ(r.one("PRAGMA auto_vacuum"), "0");
  }
  auto reopened = open_database(dir.file("data.sqlite3"));
  ASSERT_TRUE(reopened) << reopened.error().to_string();
  EXPECT_EQ(raw().one("PRAGMA auto_vacuum"), "2");
  EXPECT_EQ(raw().one("PRAGMA integrity_check"), "ok");
}

TEST_F(OutputSpace, ALargeWriteAheadLogIsCheckpointedAndCutBack) {
  TerminalOutput out(0);
  write_terminal(out, 48);  // 3 MiB
  ASSERT_GT(file_size("-wal"), 1u << 20);
  auto guard = lock_db(db->writer());
  ASSERT_TRUE(guard);
  auto small = checkpoint_wal_if_large(guard->conn(), dir.file("data.sqlite3-wal"), 64u << 20);
  ASSERT_TRUE(small);
  EXPECT_FALSE(*small);
  auto done = checkpoint_wal_if_large(guard->conn(), dir.file("data.sqlite3-wal"), 1u << 20);
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_TRUE(*done);
  EXPECT_EQ(file_size("-wal"), 0u);
}

// After a removal the log is cut to the one write that starts it again, only once no reader
// still uses it; the cut leaves the writer's own size limit as it was.
TEST_F(OutputSpace, TheLogCutAfterARemovalWaitsForItsReaders) {
  TerminalOutput out(0);
  write_terminal(out, 48);  // 3 MiB
  ASSERT_GT(file_size("-wal"), 1u << 20);
  const auto one_frame_log = static_cast<std::uintmax_t>(32 + 24 + std::stoll(raw().one("PRAGMA page_size")));
  const auto rows = raw().one("SELECT count(*) FROM session_output");
  {
    auto reader = raw();
    reader.exec("BEGIN");
    ASSERT_NE(reader.one("SELECT count(*) FROM session_output"), "0");
    auto held = cut_log_after_removal(*db);
    ASSERT_TRUE(held) << held.error().to_string();
    EXPECT_FALSE(*held);
    EXPECT_GT(file_size("-wal"), 1u << 20);
    reader.exec("COMMIT");
  }
  auto cut = cut_log_after_removal(*db);
  ASSERT_TRUE(cut) << cut.error().to_string();
  EXPECT_TRUE(*cut);
  EXPECT_GT(file_size("-wal"), 0u);
  EXPECT_LE(file_size("-wal"), one_frame_log);
  {
    auto guard = lock_db(db->writer());
    ASSERT_TRUE(guard);
    auto st = guard->conn().prepare("PRAGMA journal_size_limit");
    ASSERT_TRUE(st);
    auto row = st->step();
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(*st->integer(0), 64 << 20);
  }
  EXPECT_EQ(raw().one("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(raw().one("SELECT count(*) FROM session_output"), rows);
}

TEST_F(OutputSpace, OutputReadsDoNotWaitForTheWriter) {
  SharedPendingOutput out;
  out.buffer.push("stored");
  ASSERT_TRUE(append_session_output(*db, kId, out));
  out.buffer.push("unsaved");
  // A writer that holds the store (as one retrying on a full disk did) for longer than any
  // read may take.
  std::promise<void> held, release;
  std::thread writer([&] {
    auto guard = lock_db(db->writer());
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  auto read = std::async(std::launch::async, [&] {
    auto recent = load_recent_session_output(*db, kId, out, 10);
    auto stored = load_session_output(*db, kId, -1);
    return std::make_pair(std::move(recent), std::move(stored));
  });
  const bool finished = read.wait_for(3s) == std::future_status::ready;
  release.set_value();
  writer.join();
  ASSERT_TRUE(finished);
  auto [recent, stored] = read.get();
  ASSERT_TRUE(recent && stored);
  EXPECT_EQ(recent->lines, (std::vector<std::string>{"stored", "unsaved"}));
  EXPECT_EQ(*stored, (std::vector<std::string>{"stored"}));
}

// Reads on the read-only connection while writes commit: every read is the whole sequence so
// far, with no line twice and none missing.
TEST_F(OutputSpace, ReadsBesideWritesSeeEachLineOnce) {
  SharedPendingOutput out;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 400; ++i) {
      {
        std::lock_guard lock(out.mutex);
        out.buffer.push(std::to_string(i));
      }
      if (i % 3 == 0) {
        ASSERT_TRUE(append_session_output(*db, kId, out));
      }
    }
    done = true;
  });
  int reads = 0;
  while (!done || reads < 5) {
    auto all = load_all_session_output(*db, kId, out);
    ASSERT_TRUE(all);
    for (std::size_t i = 0; i < all->lines.size(); ++i) ASSERT_EQ(all->lines[i], std::to_string(i)) << "read " << reads;
    ++reads;
  }
  writer.join();
}

}  // namespace
}  // namespace wendro::db
