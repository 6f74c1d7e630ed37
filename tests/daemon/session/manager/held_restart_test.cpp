// Held terminal sessions across a daemon restart: the first run creates the session through a
// real holder and stores its output; the daemon goes away while the child keeps printing; the
// next run re-attaches from the stored rows, and stored plus new output is exactly what the
// child wrote, with no gap and nothing twice.

#include <charconv>
#include <sstream>

#include <gtest/gtest.h>

#include "daemon/db/sessions/pty_holders.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "daemon/pty_holder/daemon_side/launcher.hpp"
#include "daemon/session/neighbours.hpp"
#include "daemon/session/terminal/held_create.hpp"
#include "daemon/session/terminal/held_sessions.hpp"
#include "daemon/session/lifecycle/process_liveness.hpp"
#include "daemon/session/lifecycle/kill.hpp"
#include "daemon/session/terminal/events.hpp"
#include "tests/daemon/db/db_test_support.hpp"
#include "tests/daemon/pty_holder/holder_harness.hpp"
#include "tests/support/eventually.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/process/tree.hpp"

namespace wendro::daemon::session {
namespace {

using namespace std::chrono_literals;
namespace ph = pty_holder::testing;

// Everything a session has published so far, in seq order, and whether the seqs rise by one.
struct Published {
  std::vector<OutputChunk> chunks;
  bool contiguous = true;
};
Published published(const Session& s) {
  std::lock_guard lock(s.output().ring->mutex);
  Published p;
  // The ring itself: a re-attached session's numbers start high, so a replay from 0 would resync.
  const auto& frames = s.output().ring->ring.frames;
  p.chunks.assign(frames.begin(), frames.end());
  for (std::size_t i = 1; i < p.chunks.size(); ++i)
    if (p.chunks[i].seq != p.chunks[i - 1].seq + 1) p.contiguous = false;
  return p;
}

std::string joined_text(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& p : parts)
    if (!is_resize_marker(p)) text += p;
  return text;
}

// The numbers of the "tick N" lines, in order.
std::vector<long> ticks(const std::string& text) {
  std::vector<long> seen;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("tick ", 0) != 0) continue;
    long n = 0;
    auto [end, ec] = std::from_chars(line.data() + 5, line.data() + line.size(), n);
    if (ec == std::errc() && end == line.data() + line.size()) seen.push_back(n);
  }
  return seen;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  return static_cast<bool>(test_support::eventually(done, limit));
}

class HeldRestart : public ph::HolderTest {
 protected:
  std::unique_ptr<SessionManager> new_manager() {
    return std::make_unique<SessionManager>(std::make_shared<SessionCredentialIssuer>("t", "standalone"),
                                            Broadcast<json::Value>("events", 64));
  }
  HeldSessionStart fixture(std::uint16_t cols = 100, std::uint16_t rows = 30) {
    return HeldSessionStart{.name = "counter",
                            .program = wendro::testing::term_fixture_path(),
                            .working_dir = "/",
                            .cols = cols,
                            .rows = rows,
                            .holders_dir = pty_holder::holders_dir(tmp_.path()),
                            .holder_program = ph::kDaemon};
  }
  std::shared_ptr<Session> create(SessionManager& m, std::optional<HeldSessionStart> start = std::nullopt) {
    auto created = run(create_held_session(m, start.value_or(fixture()), blocking_, db_));
    EXPECT_TRUE(created) << created.error().to_string();
    if (!created) throw std::runtime_error("create failed");
    auto holders = *db::load_pty_holders(*db_);
    for (const auto& h : holders)
      launched_.push_back({.holder_pid = h.holder_pid, .holder_started = h.holder_started});
    return *created;
  }
  std::string text_of(const Session& s) {
    std::vector<std::string> parts;
    for (auto& c : published(s).chunks) parts.push_back(c.data);
    return joined_text(parts);
  }

  // The harness runs tasks that give a value.
  boost::asio::awaitable<bool> kill(SessionManager& m, Uuid id) {
    co_await kill_local_session(m, id, blocking_, db_);
    co_return true;
  }

  // The pids of holder processes running with an endpoint in this test's holder folder.
  std::vector<pid_t> running_holders() {
    std::vector<pid_t> pids;
    const auto prefix = (pty_holder::holders_dir(tmp_.path()) / "").string();
    for (const auto& p : platform::list_processes().value_or(std::vector<platform::ProcessInfo>{})) {
      auto args = platform::read_cmdline(p.pid);
      if (args.size() == 6 && args[1] == "pty-hold" && args[5].starts_with(prefix) && p.state != 'Z') pids.push_back(p.pid);
    }
    return pids;
  }
  void refuse_inserts_into(const std::string& table) {
    db::testing::RawDb raw(store_dir_.file("store.sqlite3"));
    raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON " + table +
             " BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END");
  }

  db::testing::TempDir store_dir_;
  db::DatabaseHandle db_ = *db::testing::open_fresh_store(store_dir_.file("store.sqlite3"));
};

TEST_F(HeldRestart, FirstChunkIsTheResizeMarkerAndRowsAreStored) {
  auto m = new_manager();
  auto s = create(*m);
  ASSERT_TRUE(wait_until([&] { return text_of(*s).find("ready") != std::string::npos; }));
  auto p = published(*s);
  ASSERT_FALSE(p.chunks.empty());
  EXPECT_EQ(p.chunks.front(), (OutputChunk{1, resize_marker(100, 30)}));
  EXPECT_TRUE(p.contiguous);

  auto rows = *db::load_sessions(*db_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, s->id().to_string());
  EXPECT_EQ(rows[0].name, "counter");
  auto holders = *db::load_pty_holders(*db_);
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_EQ(holders[0].command, wendro::testing::term_fixture_path());
  EXPECT_EQ(holders[0].secret.size(), 64u);

  ASSERT_TRUE(m->send_pty_input(s->id(), "echo typed\r"));
  EXPECT_TRUE(wait_until([&] { return text_of(*s).find("typed\r\ntyped\r\n") != std::string::npos; }));
}

// The project root is looked up while the terminal starts; the record and the stored row
// carry it either way.
TEST_F(HeldRestart, ANewSessionRecordsTheProjectRootOfItsFolder) {
  const auto repo = std::filesystem::canonical(tmp_.path()) / "repo";
  std::filesystem::create_directories(repo / "src" / "deep");
  auto init = platform::run({.program = "/usr/bin/git", .args = {"init", "-q", repo.string()},
                             .env = platform::Environment::inherited()}, "", 30s);
  ASSERT_TRUE(init && init->status.success());
  const struct {
    std::string dir;
    std::optional<std::string> root;
  } cases[] = {{(repo / "src" / "deep").string(), repo.string()}, {"/", std::nullopt}};
  auto m = new_manager();
  for (const auto& c : cases) {
    auto start = fixture();
    start.working_dir = c.dir;
    auto s = create(*m, start);
    EXPECT_EQ(s->info().project_root, c.root) << c.dir;
    auto rows = *db::load_sessions(*db_);
    auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.id == s->id().to_string(); });
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->project_root, c.root) << c.dir;
    run(kill(*m, s->id()));
  }
}

TEST_F(HeldRestart, RunAsIsRefusedBeforeAnythingStarts) {
  auto m = new_manager();
  auto start = fixture();
  start.run_as_user = "nobody";
  auto created = run(create_held_session(*m, start, blocking_, db_));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().to_string(), kRunAsRefused);
  EXPECT_EQ(m->session_count(), 0u);
  EXPECT_TRUE(db::load_pty_holders(*db_)->empty());
}

TEST_F(HeldRestart, OutputContinuesAfterRestartWithNoGapOrRepeat) {
  // The restart comes after 8,000 ticks, and a wake-up of the worker has stored at least 64 KiB
  // (about 5,900 ticks) by then, so what follows fits in the new ring's 8,192 frames (a tick
  // is at most one chunk) and the ring alone shows everything the second run published.
  constexpr long kTicks = 12000;
  auto first = new_manager();
  auto s = create(*first);
  const auto id = s->id();
  ASSERT_TRUE(wait_until([&] { return text_of(*s).find("ready") != std::string::npos; }));
  ASSERT_TRUE(first->send_pty_input(id, "count " + std::to_string(kTicks) + "\r"));
  // The daemon goes away mid-stream: its link and worker end, the child keeps printing.
  ASSERT_TRUE(wait_until([&] { return ticks(text_of(*s)).size() > 8000; }));
  s.reset();
  first.reset();
  auto stored_before = *db::load_session_output(*db_, id.to_string(), -1);
  auto stored_ticks = ticks(joined_text(stored_before));
  ASSERT_FALSE(stored_ticks.empty()) << "nothing was stored before the restart";

  auto second = new_manager();
  auto rows = *db::load_sessions(*db_);
  auto holders = *db::load_pty_holders(*db_);
  ASSERT_EQ(holders.size(), 1u);
  ASSERT_EQ(rows.size(), 1u);
  auto reattached = run(reattach_held_terminal(*second, holders[0], rows[0], blocking_, db_));
  ASSERT_EQ(reattached, id.to_string());
  auto again = second->find_session(id);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->info().name, "counter");
  EXPECT_EQ(again->info().pty_cols, 100);
  ASSERT_TRUE(wait_until([&] { return text_of(*again).find("count done") != std::string::npos; }, 60s))
      << "stored " << stored_ticks.size() << " ticks; after the restart: " << text_of(*again).size() << " bytes, "
      << text_of(*again).substr(0, 300) << " ... " << text_of(*again).substr(text_of(*again).size() > 300 ? text_of(*again).size() - 300 : 0);
  auto p = published(*again);
  EXPECT_TRUE(p.contiguous);
  ASSERT_FALSE(p.chunks.empty());
  EXPECT_GT(p.chunks.front().seq, stored_before.size());

  std::vector<long> all = stored_ticks;
  auto later = ticks(text_of(*again));
  all.insert(all.end(), later.begin(), later.end());
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kTicks)) << "stored " << stored_ticks.size() << ", after " << later.size();
  for (long i = 0; i < kTicks; ++i) ASSERT_EQ(all[static_cast<std::size_t>(i)], i + 1);
}

TEST_F(HeldRestart, AHolderWhoseSessionIsGoneIsEnded) {
  auto first = new_manager();
  auto s = create(*first);
  ASSERT_TRUE(wait_until([&] { return text_of(*s).find("ready") != std::string::npos; }));
  s.reset();
  first.reset();
  auto holder = (*db::load_pty_holders(*db_))[0];
  auto second = new_manager();
  EXPECT_EQ(run(reattach_held_terminal(*second, holder, std::nullopt, blocking_, db_)), std::nullopt);
  EXPECT_EQ(second->session_count(), 0u);
  EXPECT_TRUE(wait_until([&] { return !process_is_alive(static_cast<pid_t>(holder.holder_pid), holder.holder_started); }));
}

// A session the store cannot keep (a full disk) would be lost at the next restart while its
// program ran on, out of reach: creation fails with the error and ends the holder and program.
TEST_F(HeldRestart, ASessionTheStoreCannotKeepFailsAndEndsWhatItStarted) {
  for (const char* table : {"sessions", "pty_holders"}) {
    SCOPED_TRACE(table);
    refuse_inserts_into(table);
    auto m = new_manager();
    auto created = run(create_held_session(*m, fixture(), blocking_, db_));
    ASSERT_FALSE(created);
    EXPECT_NE(created.error().to_string().find("database or disk is full"), std::string::npos)
        << created.error().to_string();
    EXPECT_EQ(m->session_count(), 0u);
    EXPECT_TRUE(db::load_sessions(*db_)->empty());
    EXPECT_TRUE(wait_until([&] { return running_holders().empty(); })) << running_holders().size();
    db::testing::RawDb(store_dir_.file("store.sqlite3")).exec("DROP TRIGGER refuse");
  }
}

// The rows go to the store while the holder spawns the child: a child that cannot start takes
// them back out with the holder.
TEST_F(HeldRestart, ASessionWhoseChildCannotStartLeavesNoRows) {
  auto m = new_manager();
  auto start = fixture();
  start.working_dir = (tmp_ / "missing").string();
  auto created = run(create_held_session(*m, start, blocking_, db_));
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().to_string().find("working directory does not exist"), std::string::npos)
      << created.error().to_string();
  EXPECT_EQ(m->session_count(), 0u);
  EXPECT_TRUE(db::load_sessions(*db_)->empty());
  EXPECT_TRUE(db::load_pty_holders(*db_)->empty());
  EXPECT_TRUE(wait_until([&] { return running_holders().empty(); })) << running_holders().size();
}

// A holder that no stored session owns (its rows never written, or lost) is ended at start-up;
// the holders of kept sessions are left alone, and so is a holder started after the start-up
// looked (a session created while the held ones re-attach).
TEST_F(HeldRestart, HoldersNoStoredSessionOwnsAreEndedAtStartUp) {
  auto m = new_manager();
  auto kept = create(*m);
  auto lost = create(*m);
  ASSERT_TRUE(wait_until([&] { return running_holders().size() == 2; }));
  const auto dir = pty_holder::holders_dir(tmp_.path());
  auto found = pty_holder::find_running_holders(dir);
  auto late = create(*m);
  ASSERT_TRUE(wait_until([&] { return running_holders().size() == 3; }));
  auto ended = pty_holder::end_holders_not_kept(found, {kept->id().to_string()});
  EXPECT_EQ(ended, (std::vector<std::string>{lost->id().to_string()}));
  EXPECT_TRUE(wait_until([&] { return running_holders().size() == 2; }));
  ended = pty_holder::end_unowned_holders(dir, {kept->id().to_string()});
  EXPECT_EQ(ended, (std::vector<std::string>{late->id().to_string()})) << "a fresh look finds the late one";
  EXPECT_TRUE(wait_until([&] { return running_holders().size() == 1; }));
  // Another folder's holders are not this daemon's.
  EXPECT_TRUE(pty_holder::end_unowned_holders(tmp_.path() / "elsewhere", {}).empty());
  EXPECT_EQ(running_holders().size(), 1u);
}

TEST_F(HeldRestart, TheIdleDetectorOfAReattachedSessionSeesTheReplay) {
  auto first = new_manager();
  auto s = create(*first);
  ASSERT_TRUE(wait_until([&] { return text_of(*s).find("ready") != std::string::npos; }));
  s.reset();
  first.reset();
  auto holder = (*db::load_pty_holders(*db_))[0];
  holder.source_offset = 0;  // the holder replays everything it printed
  auto second = new_manager();
  std::shared_ptr<Broadcast<OutputChunk>::Receiver> detector_output;
  second->neighbours().idle_detector = [&](IdleDetectorStart start) { detector_output = start.output; };
  ASSERT_TRUE(run(reattach_held_terminal(*second, holder, (*db::load_sessions(*db_))[0], blocking_, db_)));
  ASSERT_TRUE(detector_output);
  // The replay arrives after the attach, through the link.
  std::string seen;
  EXPECT_TRUE(wait_until([&] {
    for (auto r = detector_output->try_recv(); r.kind != Broadcast<OutputChunk>::Received::Kind::empty &&
                                               r.kind != Broadcast<OutputChunk>::Received::Kind::closed;
         r = detector_output->try_recv())
      if (r.message) seen += r.message->data;
    return seen.find("ready") != std::string::npos;
  }, 10s)) << seen;
}

TEST_F(HeldRestart, KillEndsTheHolderAndRemovesTheRows) {
  auto m = new_manager();
  auto s = create(*m);
  const auto id = s->id();
  ASSERT_TRUE(wait_until([&] { return text_of(*s).find("ready") != std::string::npos; }));
  auto holder = (*db::load_pty_holders(*db_))[0];
  s.reset();
  run(kill(*m, id));
  EXPECT_EQ(m->find_session(id), nullptr);
  EXPECT_TRUE(wait_until([&] { return db::load_sessions(*db_)->empty() && db::load_pty_holders(*db_)->empty(); }));
  EXPECT_TRUE(wait_until([&] { return !process_is_alive(static_cast<pid_t>(holder.holder_pid), holder.holder_started); }));
  // A second kill of the same id finds nothing and changes nothing.
  run(kill(*m, id));
  EXPECT_EQ(m->session_count(), 0u);
}

}  // namespace
}  // namespace wendro::daemon::session
