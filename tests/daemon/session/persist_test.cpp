// The output persistence worker against a real store: batches reach `session_output` (and the
// holder offset `pty_holders`), output of a session without a row stays pending, producers
// are held back while output waits for the store (never dropped), and workers that wake together share their commits.
#include "daemon/session/output/persist.hpp"

#include <atomic>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include "daemon/db/engine/wal_checkpointer.hpp"
#include "daemon/db/sessions/pty_holders.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "daemon/session/output/pacing.hpp"
#include "daemon/session/output/stream.hpp"
#include "tests/daemon/db/db_test_support.hpp"
#include "tests/support/eventually.hpp"

namespace wendro::daemon::session {
namespace {
using namespace std::chrono_literals;
using db::testing::TempDir;

constexpr const char* kId = "0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d01";

// The event loop the workers run on (two threads, as the daemon's loop has several) and the
// pool their batches are written on.
struct Loop {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  boost::asio::thread_pool blocking{2};
  std::vector<std::thread> threads;
  Loop() {
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~Loop() {
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
    blocking.join();
  }
  boost::asio::any_io_executor executor() { return io.get_executor(); }
};

struct Persist : ::testing::Test {
  Loop loop;
  TempDir dir;
  db::DatabaseHandle db = *db::testing::open_fresh_store(dir.file("store.sqlite3"));
  SessionOutput out;
  std::shared_ptr<db::SharedPendingOutput> pending = std::make_shared<db::SharedPendingOutput>();
  std::shared_ptr<WakeSignal> wake = std::make_shared<WakeSignal>();

  Persist() {
    pending->buffer.coalesce = true;
    std::lock_guard lock(out.ring->mutex);
    attach_output_persistence(out.ring->ring, {pending, wake, kId});
  }
  void save_row() {
    db::SessionRow row;
    row.id = kId;
    row.working_dir = "/";
    ASSERT_TRUE(db::save_session(*db, row, {}));
  }
  std::vector<std::string> stored() { return *db::load_session_output(*db, kId, -1); }
  std::size_t unwritten() {
    std::lock_guard lock(pending->mutex);
    return pending->buffer.entries.size() - pending->buffer.persisted;
  }
  template <class Pred>
  ::testing::AssertionResult eventually(Pred pred) {
    return test_support::eventually(pred, 5s, "the pending output");
  }
};

TEST_F(Persist, ABusyTerminalIsWrittenInRowsAtItsWakeAndItsHolderOffsetKept) {
  save_row();
  db::PtyHolderRecord holder{.session_id = kId, .endpoint = "/x.sock", .holder_pid = 1, .secret = "s"};
  ASSERT_TRUE(db::save_pty_holder(*db, holder));
  OutputPersistWorker worker(kId, pending, wake, db, loop.executor(), loop.blocking);
  publish_output_chunk(out, resize_marker(80, 24));
  for (int i = 0; i < 10; ++i) publish_output_chunk(out, std::string(1024, 'a'), 1024 * (i + 1));
  // Past 64 KiB the worker is woken well before its 30 s tick.
  publish_output_chunk(out, std::string(65'536, 'b'), 75'776);
  ASSERT_TRUE(eventually([&] { return unwritten() == 0; }));
  // The worker's first pass at start may take part of the output before the wake, so rows are
  // checked by what they hold, not by how the passes cut them.
  auto rows = stored();
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0], "__WENDRO_RESIZE__:80x24");
  std::string text;
  for (std::size_t i = 1; i < rows.size(); ++i) text += rows[i];
  EXPECT_EQ(text, std::string(10 * 1024, 'a') + std::string(65'536, 'b'));
  auto holders = *db::load_pty_holders(*db);
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_EQ(holders[0].source_offset, 75'776u);
}

// Output the store cannot take yet is never dropped: past the bound, a producer that can wait
// (a terminal's reader) is held back until the store has caught up, or until nothing will
// store the output any more.
TEST_F(Persist, OutputOfASessionWithoutARowHoldsItsProducersBackUntilTheRowExists) {
  OutputPersistWorker worker(kId, pending, wake, db, loop.executor(), loop.blocking);
  publish_output_chunk(out, std::string(70'000, 'a'));
  // The worker's pass finds no row and says nothing of it: it is given real time to go wrong.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(unwritten(), 1u);  // no row: nothing written, nothing marked
  std::string expected(70'000, 'a');
  for (int i = 0; i < 300; ++i) {
    std::string chunk(65'536, static_cast<char>('c' + i % 20));
    expected += chunk;
    publish_output_chunk(out, std::move(chunk));
  }
  {
    std::lock_guard lock(out.ring->mutex);
    EXPECT_TRUE(store_must_wait(out.ring->ring));
  }
  {
    std::lock_guard lock(pending->mutex);
    EXPECT_EQ(pending->buffer.dropped_unsaved, 0u);
  }
  std::atomic<bool> resumed{false};
  boost::asio::co_spawn(
      loop.executor(),
      [&]() -> boost::asio::awaitable<void> {
        co_await async_wait_for_store(*out.ring);
        resumed = true;
      },
      boost::asio::detached);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(resumed.load());
  save_row();
  wake->notify();
  ASSERT_TRUE(eventually([&] { return resumed.load(); }));
  ASSERT_TRUE(eventually([&] { return unwritten() == 0; }));
  std::string text;
  for (auto& row : stored()) text += row;
  EXPECT_TRUE(text == expected) << "stored " << text.size() << " of " << expected.size() << " bytes";
}

TEST_F(Persist, AStoppedWriterReleasesTheProducersItHeldBack) {
  OutputPersistWorker worker(kId, pending, wake, db, loop.executor(), loop.blocking);
  for (int i = 0; i < 260; ++i) publish_output_chunk(out, std::string(65'536, 'x'));
  std::atomic<bool> resumed{false};
  std::thread producer([&] {
    wait_for_store(*out.ring);
    resumed = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(resumed.load());
  worker.abort();
  ASSERT_TRUE(eventually([&] { return resumed.load(); }));
  producer.join();
  // Nothing stores it now: what waits is bounded again.
  for (int i = 0; i < 100; ++i) publish_output_chunk(out, std::string(65'536, 'y'));
  std::lock_guard lock(pending->mutex);
  EXPECT_LE(pending->buffer.pending_bytes, kPendingOutputLimit);
}

// A checkpoint that holds the store's writer (a restart of its log waits for a flush to disk)
// ends by itself: producers go on to a larger bound meanwhile instead of stopping the terminal,
// and are held at the usual one again once it is over.
TEST_F(Persist, ACheckpointHoldingTheWriterLetsProducersGoOnToALargerBound) {
  auto must_wait = [&] {
    std::lock_guard lock(out.ring->mutex);
    return store_must_wait(out.ring->ring);
  };
  auto fill_to = [&](std::uint64_t bytes) {
    for (std::uint64_t sent = 0; sent < bytes; sent += 65'536) publish_output_chunk(out, std::string(65'536, 'p'));
  };
  fill_to(kPendingOutputLimit);
  EXPECT_TRUE(must_wait());
  {
    db::WriterCheckpointPause pause;
    EXPECT_FALSE(must_wait());
    fill_to(kPendingOutputPauseLimit - kPendingOutputLimit);
    EXPECT_TRUE(must_wait()) << "the larger bound holds producers too";
  }
  EXPECT_TRUE(must_wait());
  std::lock_guard lock(pending->mutex);
  EXPECT_EQ(pending->buffer.dropped_unsaved, 0u);
}

// A store that cannot write (a full disk, here a missing table) is not tried on every wake-up:
// the worker waits 1 s, then 2 s, ... between attempts, and writes once the store can again.
TEST_F(Persist, FailedWritesBackOffWhateverWakesTheWorker) {
  save_row();
  {
    db::testing::RawDb raw(dir.file("store.sqlite3"));
    raw.exec("ALTER TABLE session_output RENAME TO session_output_away");
  }
  std::atomic<int> locks{0};
  db->writer().set_wait_observer([](void* n, std::chrono::nanoseconds) { ++*static_cast<std::atomic<int>*>(n); },
                                 &locks);
  OutputPersistWorker worker(kId, pending, wake, db, loop.executor(), loop.blocking);
  const auto began = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - began < 2500ms) {
    publish_output_chunk(out, std::string(70'000, 'a'));  // past the wake threshold every time
    wake->notify();
    std::this_thread::sleep_for(10ms);  // the back-off runs on the real clock: wakes spread over its 2.5 s
  }
  // Attempts at 0 s and 1 s (each the group's write and the lone retry), none from the wakes.
  EXPECT_LE(locks.load(), 6);
  EXPECT_GT(unwritten(), 0u);
  {
    db::testing::RawDb raw(dir.file("store.sqlite3"));
    raw.exec("ALTER TABLE session_output_away RENAME TO session_output");
  }
  ASSERT_TRUE(eventually([&] { return unwritten() == 0; }));
  db->writer().set_wait_observer(nullptr, nullptr);
}

TEST_F(Persist, AnSdkSessionIsWrittenLineByLineEverySecond) {
  save_row();
  {
    std::lock_guard lock(pending->mutex);
    pending->buffer.coalesce = false;
  }
  OutputPersistWorker worker(kId, pending, wake, db, loop.executor(), loop.blocking);
  publish_output_chunk(out, R"({"a":1})");
  publish_output_chunk(out, R"({"b":2})");
  ASSERT_TRUE(eventually([&] { return stored().size() == 2; }));
  EXPECT_EQ(stored(), (std::vector<std::string>{R"({"a":1})", R"({"b":2})"}));
}

// A worker aborted while its batch waits behind another session's write: the batch is taken
// back and never written, and the abort does not wait for the store.
TEST(PersistTogether, AnAbortedWorkersQueuedBatchIsTakenBackUnwritten) {
  Loop loop;
  TempDir dir;
  db::DatabaseHandle db = *db::testing::open_fresh_store(dir.file("store.sqlite3"));
  struct One {
    std::string id = Uuid::v4().to_string();
    SessionOutput out;
    std::shared_ptr<db::SharedPendingOutput> pending = std::make_shared<db::SharedPendingOutput>();
    std::shared_ptr<WakeSignal> wake = std::make_shared<WakeSignal>();
    std::unique_ptr<OutputPersistWorker> worker;
  };
  One writing, aborted;
  for (One* s : {&writing, &aborted}) {
    s->pending->buffer.coalesce = true;
    {
      std::lock_guard lock(s->out.ring->mutex);
      attach_output_persistence(s->out.ring->ring, {s->pending, s->wake, s->id});
    }
    db::SessionRow row;
    row.id = s->id;
    row.working_dir = "/";
    ASSERT_TRUE(db::save_session(*db, row, {}));
    s->worker = std::make_unique<OutputPersistWorker>(s->id, s->pending, s->wake, db, loop.executor(), loop.blocking);
  }
  std::this_thread::sleep_for(100ms);  // the workers' first passes, with nothing pending
  {
    auto busy = db::lock_db(db->writer());
    ASSERT_TRUE(busy);
    // Each worker wakes and hands its batch over on the loop's threads, and nothing announces
    // that a batch is queued: each is given real time to get there, in this order.
    publish_output_chunk(writing.out, std::string(70'000, 'w'));  // its write waits for the lock
    std::this_thread::sleep_for(100ms);
    publish_output_chunk(aborted.out, std::string(70'000, 'a'));  // queued behind it
    std::this_thread::sleep_for(100ms);
    const auto began = std::chrono::steady_clock::now();
    aborted.worker->abort();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
  }
  auto unwritten = [](One& s) {
    std::lock_guard lock(s.pending->mutex);
    return s.pending->buffer.entries.size() - s.pending->buffer.persisted;
  };
  EXPECT_TRUE(test_support::eventually([&] { return unwritten(writing) == 0; }, 5s, "the first batch written"));
  // An aborted worker that still wrote would do so on the pool, unannounced: it is given time.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(unwritten(aborted), 1u);
  EXPECT_TRUE(db::load_session_output(*db, aborted.id, -1)->empty());
}

// A session outliving the event loop its worker ran on (the daemon's loop torn down at a
// restart while a terminal still runs): ending the worker afterwards touches nothing of the
// dead loop.
TEST(PersistTogether, AWorkerEndedAfterItsLoopIsGoneTouchesNothingOfIt) {
  TempDir dir;
  db::DatabaseHandle db = *db::testing::open_fresh_store(dir.file("store.sqlite3"));
  auto pending = std::make_shared<db::SharedPendingOutput>();
  auto wake = std::make_shared<WakeSignal>();
  std::unique_ptr<OutputPersistWorker> worker;
  {
    Loop loop;
    worker = std::make_unique<OutputPersistWorker>(kId, pending, wake, db, loop.executor(), loop.blocking);
    std::this_thread::sleep_for(100ms);  // its first pass, then it sleeps on the signal
  }
  worker.reset();
  wake->notify();
  EXPECT_TRUE(wake->pending());
}

// Many sessions whose workers wake in the same instant, one of them without a row.
TEST(PersistTogether, WorkersWokenTogetherShareCommitsAndEachKeepsItsOwnOutcome) {
  constexpr int kSessions = 20;
  Loop loop;
  TempDir dir;
  db::DatabaseHandle db = *db::testing::open_fresh_store(dir.file("store.sqlite3"));
  struct One {
    std::string id = Uuid::v4().to_string();
    SessionOutput out;
    std::shared_ptr<db::SharedPendingOutput> pending = std::make_shared<db::SharedPendingOutput>();
    std::shared_ptr<WakeSignal> wake = std::make_shared<WakeSignal>();
    std::unique_ptr<OutputPersistWorker> worker;
  };
  std::vector<One> all(kSessions);
  for (int i = 0; i < kSessions; ++i) {
    auto& s = all[static_cast<std::size_t>(i)];
    s.pending->buffer.coalesce = true;
    {
      std::lock_guard lock(s.out.ring->mutex);
      attach_output_persistence(s.out.ring->ring, {s.pending, s.wake, s.id});
    }
    if (i != 0) {  // the first has no row
      db::SessionRow row;
      row.id = s.id;
      row.working_dir = "/";
      ASSERT_TRUE(db::save_session(*db, row, {}));
    }
    s.worker = std::make_unique<OutputPersistWorker>(s.id, s.pending, s.wake, db, loop.executor(), loop.blocking);
  }
  std::this_thread::sleep_for(100ms);  // the workers' first passes, with nothing pending

  std::atomic<int> commits = 0;
  {
    // While the store is busy every worker is woken; they queue behind the one that writes.
    auto busy = db::lock_db(db->writer());
    ASSERT_TRUE(busy);
    for (int i = 0; i < kSessions; ++i)
      publish_output_chunk(all[static_cast<std::size_t>(i)].out, std::string(70'000, static_cast<char>('a' + i)));
    std::this_thread::sleep_for(300ms);  // nothing announces that a woken worker has queued its batch
    db->writer().set_wait_observer([](void* n, std::chrono::nanoseconds) { ++*static_cast<std::atomic<int>*>(n); },
                                   &commits);
  }
  auto unwritten = [](One& s) {
    std::lock_guard lock(s.pending->mutex);
    return s.pending->buffer.entries.size() - s.pending->buffer.persisted;
  };
  for (int i = 1; i < kSessions; ++i)
    EXPECT_TRUE(test_support::eventually([&] { return unwritten(all[static_cast<std::size_t>(i)]) == 0; }, 5s,
                                         "the batch written"));
  db->writer().set_wait_observer(nullptr, nullptr);
  for (int i = 1; i < kSessions; ++i)
    EXPECT_EQ(*db::load_session_output(*db, all[static_cast<std::size_t>(i)].id, -1),
              std::vector<std::string>{std::string(70'000, static_cast<char>('a' + i))});
  EXPECT_EQ(unwritten(all[0]), 1u);  // its neighbours' commits did not mark it written
  // One commit for the writer that waited on the lock, then the rest in full transactions.
  EXPECT_LE(commits.load(), 1 + (kSessions - 1 + static_cast<int>(kMaxSessionsPerCommit) - 1) /
                                    static_cast<int>(kMaxSessionsPerCommit));
}

}  // namespace
}  // namespace wendro::daemon::session
