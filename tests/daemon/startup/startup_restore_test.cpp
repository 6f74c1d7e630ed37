// The restore phases against a real store in a temporary folder.
#include "daemon/session/neighbours.hpp"
#include "daemon/startup/phases/previous_run.hpp"

#include <unistd.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/db/agents/updates.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/db/engine/timed_lock.hpp"
#include "daemon/db/agents/transcript/lines.hpp"
#include "daemon/session/session_manager.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon {
namespace {
namespace fs = std::filesystem;
namespace asio = boost::asio;

// Gives each test a new database in its own temporary folder, plus the session manager, event loop
// and thread pool the restore phases take. Rows are added through the helpers first, then a phase
// is driven with run(), and the store is read again to see what survived.
class Restore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::open_database(dir_ / "data.sqlite3");
    ASSERT_TRUE(db) << db.error().to_string();
    db_ = *db;
  }
  void TearDown() override {
    db_.reset();
  }

  void add_session(const std::string& id) {
    db::SessionRow row;
    row.id = id;
    row.working_dir = "/tmp";
    ASSERT_TRUE(db::save_session(*db_, row, {}));
  }
  // Marks a session as having a holder process. In the tests below the re-attach job is called for
  // such sessions and not for those with a session row alone.
  void add_holder(const std::string& session_id) {
    db::PtyHolderRecord h;
    h.session_id = session_id;
    h.endpoint = "holder-" + session_id;
    h.holder_pid = 4242;
    h.secret = std::string(64, 'a');
    ASSERT_TRUE(db::save_pty_holder(*db_, h));
  }
  // Runs raw SQL for states the tests need but the other helpers do not make, such as dropped
  // tables or an agent on another node. The writer lock is held until this returns.
  void exec(const std::string& sql) {
    auto c = db::lock_db(db_->writer());
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->conn().exec_assembled(sql)) << sql;
  }
  // Sorted, so that comparisons do not depend on the order in which rows load.
  std::vector<std::string> stored_ids() {
    auto rows = db::load_sessions(*db_);
    std::vector<std::string> ids;
    for (auto& r : *rows) ids.push_back(r.id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // Spawning only queues the task; io_.run() carries it to its end on this thread. A context that
  // ran out of work stays stopped, so without restart() a second run() in the same test would
  // return at once and get() would wait for ever. An exception from the task is rethrown by get().
  template <class T>
  T run(asio::awaitable<T> task) {
    auto f = asio::co_spawn(io_, std::move(task), asio::use_future);
    io_.run();
    io_.restart();
    return f.get();
  }

  // Declared before `dir_`, which is initialised from its path, and before the database handle, so
  // the folder is destroyed after both.
  platform::testing::TempDir temp_;
  fs::path dir_ = temp_.path();
  db::DatabaseHandle db_;
  asio::io_context io_;
  asio::thread_pool pool_{2};
  SessionManager sessions_{std::make_shared<SessionCredentialIssuer>("t", "standalone"),
                           Broadcast<json::Value>("session_events", 64)};
};

// The ids differ in the last digit only and sort as kA, kB, kC, which the sorted comparisons below
// rely on.
const std::string kA = "00000000-0000-4000-8000-00000000000a";
const std::string kB = "00000000-0000-4000-8000-00000000000b";
const std::string kC = "00000000-0000-4000-8000-00000000000c";

TEST_F(Restore, EmptyStoreRestoresNothing) {
  auto run_result = run(restore_previous_run(pool_, *db_, sessions_, no_reattach(), std::nullopt));
  EXPECT_TRUE(run_result.ghosts.empty());
  EXPECT_TRUE(run_result.reattached.empty());
  auto teams = run(restore_teams(pool_, *db_, sessions_));
  EXPECT_TRUE(teams.teams.empty());
}

// Three fates: kA has a holder and re-attaches, so its row stays; kB has no holder; kC has one,
// but its job returns nothing. The last two are reported as ghosts and their rows are deleted.
TEST_F(Restore, ReattachedSessionsStayOthersBecomeGhostsAndGo) {
  add_session(kA);
  add_session(kB);
  add_holder(kA);
  add_session(kC);
  add_holder(kC);  // its job runs but does not re-attach
  std::vector<std::pair<std::string, bool>> jobs;
  ReattachJob reattach = [&](SessionManager&, db::PtyHolderRecord h,
                             std::optional<db::SessionRow> stored) -> asio::awaitable<std::optional<std::string>> {
    // The flag records that the stored session row was handed to the job together with its holder.
    jobs.emplace_back(h.session_id, stored.has_value());
    if (h.session_id == kA) co_return h.session_id;
    co_return std::nullopt;
  };
  auto r = run(restore_previous_run(pool_, *db_, sessions_, reattach, std::nullopt));
  // Sorted because the order in which the jobs run is not what is tested.
  std::sort(jobs.begin(), jobs.end());
  EXPECT_EQ(jobs, (std::vector<std::pair<std::string, bool>>{{kA, true}, {kC, true}}));
  EXPECT_EQ(r.reattached, std::vector<std::string>{kA});
  std::vector<std::string> ghosts;
  for (auto& g : r.ghosts) ghosts.push_back(g.id);
  std::sort(ghosts.begin(), ghosts.end());
  EXPECT_EQ(ghosts, (std::vector<std::string>{kB, kC}));
  EXPECT_EQ(stored_ids(), std::vector<std::string>{kA});
}

// The daemon answers while the held sessions re-attach: a session started meanwhile (its rows
// saved while a re-attach is still running) is no leftover of the previous run.
TEST_F(Restore, ASessionCreatedWhileTheReattachesRunKeepsItsRows) {
  // Three rows exist when the job is done: kA re-attached, kB left over, kC new. If every row that
  // had not re-attached were deleted at that point, kC would be lost with kB.
  add_session(kA);
  add_holder(kA);
  add_session(kB);
  ReattachJob reattach = [&](SessionManager&, db::PtyHolderRecord h,
                             std::optional<db::SessionRow>) -> asio::awaitable<std::optional<std::string>> {
    // Saved inside kA's job, so the restore is certainly still under way. This job returns
    // whatever id it is given, so kC missing from `reattached` below shows that no job ran for it.
    add_session(kC);
    add_holder(kC);
    co_return h.session_id;
  };
  auto r = run(restore_previous_run(pool_, *db_, sessions_, reattach, std::nullopt));
  EXPECT_EQ(r.reattached, std::vector<std::string>{kA});
  ASSERT_EQ(r.ghosts.size(), 1u);
  EXPECT_EQ(r.ghosts[0].id, kB);
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{kA, kC}));
  // Holder rows are checked as well: without its holder row, the new session could not be
  // re-attached at the next start.
  auto holders = db::load_pty_holders(*db_);
  ASSERT_TRUE(holders);
  std::vector<std::string> held;
  for (const auto& h : *holders) held.push_back(h.session_id);
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, (std::vector<std::string>{kA, kC}));
}

// Whatever waits for the restore (a client's first request, the scheduler's start) on another
// thread wakes when it opens, and a wait after it opened returns at once.
TEST_F(Restore, TheGateWakesWaitersOnOtherThreads) {
  RestoreGate gate;
  asio::io_context other;
  auto waited = asio::co_spawn(other, gate.wait(), asio::use_future);
  // The waiter's loop runs on its own thread while the gate is opened from this one, so the
  // wake-up has to cross threads.
  std::thread runner([&] { other.run(); });
  // A timeout is the wanted result: the wait must still be pending before the gate opens.
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  PreviousRun run;
  run.reattached = {kA};
  gate.open(std::move(run));
  waited.get();
  runner.join();
  EXPECT_TRUE(gate.is_open());
  EXPECT_EQ(gate.run().reattached, std::vector<std::string>{kA});
  // The first run() ended for lack of work, so the context is restarted before it is used again.
  // The gate is now open and nothing else would wake this wait, so one that did not return would
  // hang the test.
  other.restart();
  auto again = asio::co_spawn(other, gate.wait(), asio::use_future);
  other.run();
  again.get();
}

// A holder row alone does not save a session; only a job that re-attaches it does.
TEST_F(Restore, WithoutReattachEverySessionRowGoes) {
  add_session(kA);
  add_holder(kA);
  auto r = run(restore_previous_run(pool_, *db_, sessions_, no_reattach(), std::nullopt));
  EXPECT_EQ(r.ghosts.size(), 1u);
  EXPECT_TRUE(stored_ids().empty());
}

// The phase must note which agents had a session before clearing the column, or the set would come
// back empty. The idle agent checks that agents without a session stay out of it.
TEST_F(Restore, AgentSessionIdsAreClearedButRemembered) {
  db::NewAgent n;
  n.title = "busy";
  n.workspace_dir = "/w/busy";
  auto busy = db::create_agent(*db_, n);
  ASSERT_TRUE(busy);
  n.title = "idle";
  n.workspace_dir = "/w/idle";
  ASSERT_TRUE(db::create_agent(*db_, n));
  ASSERT_TRUE(db::set_agent_session(*db_, busy->id, kA));

  auto r = run(restore_previous_run(pool_, *db_, sessions_, no_reattach(), std::nullopt));
  EXPECT_EQ(r.agents_with_session, std::set<std::string>{busy->id});
  auto reloaded = db::load_agent(*db_, busy->id);
  // Two checks in one: the load succeeded, and it found the agent.
  ASSERT_TRUE(reloaded && *reloaded);
  EXPECT_FALSE((*reloaded)->session_id);
}

// Both agents end on the same open task list, and only their node differs. `mine` stays as
// create_agent made it, while `elsewhere` is assigned to another node by SQL.
TEST_F(Restore, OpenBackgroundTaskListsOfThisNodeAreClosed) {
  const auto here = Uuid::parse("11111111-0000-4000-8000-000000000001").value();
  db::NewAgent n;
  n.workspace_dir = "/w/a";
  auto mine = db::create_agent(*db_, n);
  n.workspace_dir = "/w/b";
  auto elsewhere = db::create_agent(*db_, n);
  ASSERT_TRUE(mine && elsewhere);
  const std::string open_list =
      R"({"type":"system","subtype":"background_tasks_changed","tasks":[{"task_id":"t1","kind":"shell"}]})";
  for (const auto* agent : {&*mine, &*elsewhere})
    ASSERT_TRUE(db::append_agent_transcript_line(*db_, agent->id, open_list));
  exec("UPDATE agents SET runtime_node_id = '22222222-0000-4000-8000-000000000002' WHERE id = '" + elsewhere->id + "'");

  run(restore_previous_run(pool_, *db_, sessions_, no_reattach(), here));
  // Closing adds a line rather than editing the open list, so the last transcript line tells.
  auto closed = [&](const std::string& id) {
    auto lines = db::load_agent_transcript_lines(*db_, id);
    return lines && lines->back() == db::kBackgroundTasksEndedLine;
  };
  EXPECT_TRUE(closed(mine->id));
  EXPECT_FALSE(closed(elsewhere->id)) << "another node's process is that node's to close";
}

TEST_F(Restore, ProjectsAreReadBackById) {
  db::ProjectRow p;
  p.id = kA;
  p.name = "alpha";
  p.working_dir = "/src/alpha";
  ASSERT_TRUE(db::save_project(*db_, p));
  auto projects = run(restore_projects(pool_, *db_));
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects.at(kA).name, "alpha");

  exec("DROP TABLE sessions; DROP TABLE projects;");
  EXPECT_TRUE(run(restore_projects(pool_, *db_)).empty()) << "a failed load is an empty map";
}

// Both teams are returned, but only t1 reaches the session manager's table. Leader instructions
// alone are enough for that, and the worker's then stay unset.
TEST_F(Restore, TeamsWithInstructionsReachTheSessionManager) {
  exec("INSERT INTO teams (id, name, leader_session_id, created_at, last_active, leader_instructions)"
       " VALUES ('t1', 'one', 's', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z', 'lead well');"
       "INSERT INTO teams (id, name, leader_session_id, created_at, last_active)"
       " VALUES ('t2', 'two', 's', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z');");
  auto r = run(restore_teams(pool_, *db_, sessions_));
  EXPECT_EQ(r.teams.size(), 2u);
  auto t1 = sessions_.team_instructions("t1");
  ASSERT_TRUE(t1);
  EXPECT_EQ(t1->leader, "lead well");
  EXPECT_EQ(t1->worker, std::nullopt);
  EXPECT_FALSE(sessions_.team_instructions("t2")) << "a team without instructions is not in the table";
}

// Only the holder and team tables are dropped, so the session row can still be saved and the phase
// has something to clear.
TEST_F(Restore, UnreadableTablesAreWarningsNotFailures) {
  exec("DROP TABLE pty_holders; DROP TABLE teams;");
  add_session(kA);
  auto r = run(restore_previous_run(pool_, *db_, sessions_, no_reattach(), std::nullopt));
  EXPECT_EQ(r.ghosts.size(), 1u);
  EXPECT_TRUE(stored_ids().empty()) << "a failed holder load re-attaches nothing, so every row goes";
  EXPECT_TRUE(run(restore_teams(pool_, *db_, sessions_)).teams.empty());
}

}  // namespace
}  // namespace wendro::daemon
