// Task fail-over on one node against stand-in peers: incoming records applied, syncs built and
// delivered, answers applied, take-overs after 120 s offline, deletion markers, and the copies'
// rows across a restart.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/thread_pool.hpp>

#include "daemon/db/projects/history_rows.hpp"
#include "daemon/db/teams/task_moves.hpp"
#include "daemon/db/teams/tasks.hpp"
#include "daemon/scheduler/failover/sync.hpp"
#include "daemon/scheduler/requests/listing.hpp"
#include "daemon/scheduler/requests/requests.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/auth.hpp"
#include "daemon/server/dispatch/forward/forwarded_service.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/server_message/tasks.hpp"
#include "tests/daemon/db/db_test_support.hpp"
#include "tests/daemon/scheduler/scheduler_fixture.hpp"

namespace wendro::daemon::scheduler::testing {
namespace {

using namespace std::chrono_literals;

Uuid n(std::uint8_t i) {
  std::array<std::uint8_t, 16> b{};
  b[0] = i;
  return Uuid(b);
}
const Uuid kA = n(1), kB = n(2), kC = n(3);

// Peers that are linked or not, record what was carried to them, and answer with a set text.
class FakePeers final : public FailoverPeers {
 public:
  std::set<Uuid> linked;
  std::vector<std::pair<Uuid, std::string>> sent;
  std::function<Result<std::string>(const Uuid&, const std::string&)> answer = [](const Uuid&, const std::string&) {
    return Result<std::string>(std::string("[]"));
  };
  std::vector<Uuid> linked_peers() const override { return {linked.begin(), linked.end()}; }
  asio::awaitable<Result<std::string>> forward_to_peer(const Uuid& peer, std::string text, std::chrono::seconds) override {
    sent.emplace_back(peer, text);
    co_return answer(peer, text);
  }
  // The replicas carried so far, by target.
  std::vector<std::pair<Uuid, TaskReplica>> replicas() const {
    std::vector<std::pair<Uuid, TaskReplica>> out;
    for (const auto& [peer, text] : sent) {
      auto m = read_client_message(text);
      EXPECT_TRUE(m) << text;
      if (!m) continue;
      const auto* sync = m->get<client_message::SyncTaskReplica>();
      EXPECT_TRUE(sync) << text;
      if (sync) out.emplace_back(peer, sync->replica);
    }
    return out;
  }
};

// A peer's answer: its replies as one JSON array.
std::string list_json(const std::vector<ServerMessage>& replies) {
  std::string out = "[";
  for (const auto& m : replies) out += (out.size() > 1 ? "," : "") + to_json(m);
  return out + "]";
}

class FailoverTest : public SchedulerTest {
 protected:
  void SetUp() override {
    SchedulerTest::SetUp();
    cluster_node = kB;
  }
  void TearDown() override {
    SchedulerTest::TearDown();
    if (pool) pool->join();
  }
  void with_store() {
    auto opened = db::testing::open_fresh_store(dir.file("data.sqlite3"));
    ASSERT_TRUE(opened) << opened.error().to_string();
    store = *opened;
    pool = std::make_unique<asio::thread_pool>(1);
  }
  void make_node() {
    SchedulerDeps deps;
    deps.sessions = shells;
    deps.loop = ioc.get_executor();
    deps.clock = &clock;
    deps.cluster_node = cluster_node;
    deps.db = store;
    deps.blocking = pool.get();
    scheduler = Scheduler::create(std::move(deps));
    tasks_rx = std::make_unique<Broadcast<Task>::Receiver>(scheduler->task_events.subscribe());
    sync = std::make_shared<FailoverSync>(scheduler, peers, [this] { return takeover_on; });
  }
  // Lets the tasks a call started in the background finish: they cross the store's thread and
  // announce nothing, so they are given 50 ms of real time with the loop running.
  void drain() {
    for (int i = 0; i < 50; ++i) {
      settle();
      std::this_thread::sleep_for(1ms);  // real time for the store's thread, in small steps
    }
  }

  static Task owned_by(std::optional<Uuid> owner, std::uint64_t epoch, std::vector<Uuid> set) {
    Task t = shell_task("true", TaskSchedule{TaskSchedule::Interval{60}});
    t.node_id = owner;
    t.owner_epoch = epoch;
    t.failover_nodes = std::move(set);
    return t;
  }
  static TaskRun run_of(const Task& t, TaskRunStatus status, std::int64_t started) {
    return TaskRun{.id = Uuid::v4(), .task_id = t.id, .status = status, .started_at = Timestamp(started, 0)};
  }
  Result<std::optional<TaskReplica>> apply(TaskReplica r) {
    auto task = [](SchedulerHandle s, TaskReplica r) -> asio::awaitable<Result<std::optional<TaskReplica>>> {
      co_return co_await apply_task_replica(s, r);
    };
    return await_across_threads(task(scheduler, std::move(r)));
  }
  void pass(bool takeover) {
    auto task = [](std::shared_ptr<FailoverSync> sync, bool takeover) -> asio::awaitable<void> {
      if (takeover) co_await sync->takeover_pass();
      else co_await sync->sync_pass();
    };
    await_across_threads(task(sync, takeover));
    drain();
  }

  db::testing::TempDir dir;
  db::DatabaseHandle store;
  std::unique_ptr<asio::thread_pool> pool;
  std::shared_ptr<FakePeers> peers = std::make_shared<FakePeers>();
  std::shared_ptr<FailoverSync> sync;
  bool takeover_on = true;
};

TEST_F(FailoverTest, IncomingRecordsAtAStandby) {
  make_node();
  Task t = owned_by(kA, 0, {kA, kB});
  const auto r1 = run_of(t, TaskRunStatus::Completed, 100);
  ASSERT_TRUE(apply({.task = t, .runs = {r1}}));
  auto copy = scheduler->find_failover_copy(t.id);
  ASSERT_TRUE(copy);
  EXPECT_FALSE(copy->deleted);
  EXPECT_EQ(copy->runs, std::vector{r1});
  EXPECT_FALSE(scheduler->get_task(t.id)) << "a standby copy is not a task of this node";

  // A later sync keeps the earlier runs; a running version of a finished run does not undo it.
  auto r1_running = r1;
  r1_running.status = TaskRunStatus::Running;
  const auto r2 = run_of(t, TaskRunStatus::Running, 200);
  ASSERT_TRUE(apply({.task = t, .runs = {r1_running, r2}}));
  EXPECT_EQ(scheduler->find_failover_copy(t.id)->runs, (std::vector{r2, r1}));

  // Runs of another task: refused, nothing changes, and the peer reads why.
  Task other = owned_by(kA, 0, {kA, kB});
  auto stray = apply({.task = t, .runs = {run_of(other, TaskRunStatus::Completed, 300)}});
  ASSERT_FALSE(stray);
  EXPECT_EQ(stray.error().message(), "a failover sync carried runs of another task");
  EXPECT_EQ(scheduler->find_failover_copy(t.id)->runs.size(), 2u);
  client_message::SyncTaskReplica request{{.task = t, .runs = {run_of(other, TaskRunStatus::Completed, 300)}}};
  auto reply = await_across_threads([](SchedulerHandle s, client_message::SyncTaskReplica r) -> asio::awaitable<ServerMessage> {
    co_return co_await handle_sync_task_replica(s, r);
  }(scheduler, request));
  ASSERT_TRUE(reply.get<server_message::Error>());
  EXPECT_EQ(reply.get<server_message::Error>()->message, "task failover sync failed: a failover sync carried runs of another task");

  // A record naming this node as owner never makes it one; one that leaves it out drops the copy.
  ASSERT_TRUE(apply({.task = owned_by(kB, 5, {kA, kB})}));
  EXPECT_FALSE(scheduler->get_task(t.id));
  Task without_me = t;
  without_me.failover_nodes = {kA, kC};
  ASSERT_TRUE(apply({.task = without_me}));
  EXPECT_FALSE(scheduler->find_failover_copy(t.id));

  // A deletion arriving for a task this node holds nothing of is kept as a marker.
  ASSERT_TRUE(apply({.task = without_me, .deleted = true}));
  ASSERT_TRUE(scheduler->find_failover_copy(t.id));
  EXPECT_TRUE(scheduler->find_failover_copy(t.id)->deleted);
}

TEST_F(FailoverTest, OwnerKeepsOrStepsDown) {
  make_node();
  Task mine = owned_by(kB, 1, {kB, kC});
  scheduler->insert_task(mine);

  // A weaker record (an older epoch) is answered with this node's own record.
  Task older = mine;
  older.node_id = kC;
  older.owner_epoch = 0;
  auto kept = apply({.task = older, .deleted = true});
  ASSERT_TRUE(kept);
  ASSERT_TRUE(*kept);
  EXPECT_EQ((*kept)->task.node_id, kB);
  EXPECT_FALSE((*kept)->deleted);
  EXPECT_TRUE(scheduler->get_task(mine.id));

  // A newer owner: the task leaves this node's table and is kept as a standby copy.
  Task newer = mine;
  newer.node_id = kC;
  newer.owner_epoch = 2;
  auto stepped = apply({.task = newer});
  ASSERT_TRUE(stepped);
  ASSERT_TRUE(*stepped);
  EXPECT_EQ((*stepped)->task, newer);
  EXPECT_FALSE(scheduler->get_task(mine.id));
  auto copy = scheduler->find_failover_copy(mine.id);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->task.node_id, kC);
}

TEST_F(FailoverTest, TakeOverAfterTwoMinutesOffline) {
  make_node();
  Task t = owned_by(kA, 3, {kA, kB, kC});
  t.status = TaskStatus::Running;
  t.session_id = Uuid::v4();
  ASSERT_TRUE(apply({.task = t}));
  peers->linked = {kC};

  pass(true);  // the first pass that finds A unlinked starts its count
  clock.advance(119s);
  pass(true);
  EXPECT_FALSE(scheduler->get_task(t.id)) << "119 s offline is not enough";

  // A relinks for one pass: the count starts again.
  peers->linked = {kA, kC};
  pass(true);
  peers->linked = {kC};
  pass(true);
  clock.advance(119s);
  pass(true);
  EXPECT_FALSE(scheduler->get_task(t.id));
  clock.advance(1s);
  pass(true);
  auto taken = scheduler->get_task(t.id);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->node_id, kB);
  EXPECT_EQ(taken->owner_epoch, 4u);
  EXPECT_EQ(taken->status, TaskStatus::Pending);
  EXPECT_FALSE(taken->session_id);
  EXPECT_FALSE(scheduler->find_failover_copy(t.id));
  EXPECT_EQ(logs->count("took over a failover task from an unreachable owner"), 1u);
  EXPECT_EQ(logs->count("epoch=4"), 1u);
}

TEST_F(FailoverTest, WhoTakesOver) {
  struct Case {
    const char* what;
    Task copy;
    std::set<Uuid> linked;
    bool flag;
    bool taken;
  };
  const Case cases[] = {
      {"first listed standby", owned_by(kA, 0, {kA, kB, kC}), {kC}, true, true},
      {"an earlier standby is reachable", owned_by(kA, 0, {kA, kC, kB}), {kC}, true, false},
      {"the earlier standby is gone too", owned_by(kA, 0, {kA, kC, kB}), {}, true, true},
      {"not in the set", owned_by(kA, 0, {kA, kC}), {}, true, false},
      {"no owner", owned_by(std::nullopt, 0, {kA, kB}), {}, true, false},
      {"flag off", owned_by(kA, 0, {kA, kB}), {}, false, false},
  };
  for (const auto& c : cases) {
    make_node();
    takeover_on = c.flag;
    // Stored as a copy directly: a sync that leaves this node out would not store it.
    await_across_threads([](SchedulerHandle s, Task t) -> asio::awaitable<int> {
      StoredTaskCopy copy{.task = t};
      co_await s->store_failover_copy(copy);
      co_return 0;
    }(scheduler, c.copy));
    peers->linked = c.linked;
    pass(true);
    clock.advance(121s);
    pass(true);
    EXPECT_EQ(scheduler->get_task(c.copy.id).has_value(), c.taken) << c.what;
    scheduler->stop();
  }
}

TEST_F(FailoverTest, SyncsReachLinkedStandbys) {
  make_node();
  Task t = owned_by(kB, 0, {kB, kA, kC});
  scheduler->insert_task(t);
  scheduler->insert_task(owned_by(kB, 0, {}));  // no failover set: never synced
  peers->linked = {kA};

  pass(false);
  auto sent = peers->replicas();
  ASSERT_EQ(sent.size(), 1u) << "only the linked standby";
  EXPECT_EQ(sent[0].first, kA);
  EXPECT_EQ(sent[0].second.task.id, t.id);
  EXPECT_FALSE(sent[0].second.deleted);

  // A run change travels with its run; a task without failover set sends nothing.
  peers->sent.clear();
  const auto r = run_of(t, TaskRunStatus::Running, 10);
  await_across_threads(sync->on_run(r));
  drain();
  sent = peers->replicas();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second.runs, std::vector{r});

  // The answer's counter is applied here: a standby that took over meanwhile wins.
  Task newer = t;
  newer.node_id = kA;
  newer.owner_epoch = 1;
  peers->sent.clear();
  peers->answer = [&](const Uuid&, const std::string&) {
    std::vector<ServerMessage> replies{server::error_reply("task failover sync failed: busy"),
                                       ServerMessage::make(server_message::TaskReplicaSynced{t.id, TaskReplica{.task = newer}})};
    return Result<std::string>(list_json(replies));
  };
  await_across_threads(sync->on_task(t));
  drain();
  EXPECT_FALSE(scheduler->get_task(t.id)) << "the counter made this node step down";
  ASSERT_TRUE(scheduler->find_failover_copy(t.id));
  EXPECT_EQ(logs->count("peer refused a task failover sync"), 1u);

  // An answer that is no list of messages changes nothing.
  peers->answer = [](const Uuid&, const std::string&) { return Result<std::string>(std::string(R"({"type":"x"})")); };
  scheduler->insert_task(owned_by(kB, 0, {kB, kA}));
  pass(false);
  EXPECT_GE(logs->count("unreadable task failover sync reply"), 1u);
}

TEST_F(FailoverTest, DeletionMarkersAndDroppedNodes) {
  make_node();
  Task t = owned_by(kB, 0, {kB, kA});
  scheduler->insert_task(t);
  peers->linked = {kA, kC};

  auto deleted = await_across_threads(handle_delete_task(scheduler, t.id));
  ASSERT_TRUE(deleted);
  auto marker = scheduler->find_failover_copy(t.id);
  ASSERT_TRUE(marker);
  EXPECT_TRUE(marker->deleted);
  drain();
  peers->sent.clear();
  pass(false);
  auto sent = peers->replicas();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].second.deleted);

  // Markers are kept 30 days, not a second longer.
  clock.advance(std::chrono::seconds(2'592'000));
  pass(false);
  EXPECT_TRUE(scheduler->find_failover_copy(t.id));
  clock.advance(1s);
  pass(false);
  EXPECT_FALSE(scheduler->find_failover_copy(t.id));

  // A node taken out of the set still gets the next sync, and only that one.
  Task u = owned_by(kB, 0, {kB, kA, kC});
  scheduler->insert_task(u);
  scheduler->note_dropped_failover_nodes(u.id, {kC});
  scheduler->update_task(u.id, [](Task& x) { x.failover_nodes = {kB, kA}; });
  peers->sent.clear();
  await_across_threads(sync->on_task(u));
  drain();
  std::set<Uuid> reached;
  for (const auto& [peer, replica] : peers->replicas()) reached.insert(peer);
  EXPECT_EQ(reached, (std::set{kA, kC}));
  peers->sent.clear();
  await_across_threads(sync->on_task(u));
  drain();
  reached.clear();
  for (const auto& [peer, replica] : peers->replicas()) reached.insert(peer);
  EXPECT_EQ(reached, std::set{kA});
}

TEST_F(FailoverTest, CopiesAndTakeOversAreStored) {
  with_store();
  make_node();
  Task live = owned_by(kA, 0, {kA, kB});
  Task gone = owned_by(kA, 0, {kA, kB});
  const auto r = run_of(live, TaskRunStatus::Completed, 50);
  ASSERT_TRUE(apply({.task = live, .runs = {r}}));
  ASSERT_TRUE(apply({.task = gone, .deleted = true}));
  scheduler->stop();
  drain();

  // A restart brings both back, the marker too.
  make_node();
  ASSERT_TRUE(await_across_threads([](SchedulerHandle s) -> asio::awaitable<Result<void>> { co_return s->restore_tasks_from_db(); }(scheduler)));
  ASSERT_TRUE(scheduler->find_failover_copy(live.id));
  EXPECT_EQ(scheduler->find_failover_copy(live.id)->runs, std::vector{r});
  ASSERT_TRUE(scheduler->find_failover_copy(gone.id));
  EXPECT_TRUE(scheduler->find_failover_copy(gone.id)->deleted);

  // A take-over stores the task and its runs as this node's, and forgets the copy's row.
  auto taken = await_across_threads(take_over_failover_task(scheduler, live.id));
  ASSERT_TRUE(taken);
  ASSERT_TRUE(*taken);
  drain();
  auto tasks = db::load_tasks(*store);
  ASSERT_TRUE(tasks);
  ASSERT_EQ(tasks->size(), 1u);
  EXPECT_EQ(tasks->front().owner_epoch, 1u);
  auto runs = db::load_task_runs(*store, live.id);
  ASSERT_TRUE(runs);
  EXPECT_EQ(runs->size(), 1u);
  auto rows = db::load_task_replicas(*store);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 1u) << "only the marker's row is left";
}

TEST_F(FailoverTest, TheLoopSyncsChangesAndEndsWithTheScheduler) {
  make_node();
  peers->linked = {kA};
  start_task_failover_sync(scheduler, peers, [] { return true; });
  drain();
  EXPECT_EQ(logs->count("task failover sync started"), 1u);
  // A change of a task with a failover set reaches its standby without waiting for a pass.
  Task t = owned_by(kB, 0, {kB, kA});
  scheduler->insert_task(t);
  peers->sent.clear();
  scheduler->publish_task_change(t);
  drain();
  auto sent = peers->replicas();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().second.task.id, t.id);
  // The periodic pass comes every 30 s.
  peers->sent.clear();
  clock.advance(30s);
  drain();
  EXPECT_FALSE(peers->replicas().empty());
  scheduler->stop();
  drain();
}

// Task edits reach the change history (this fixture has the store at hand).
TEST_F(FailoverTest, TaskEditsAreInTheChangeHistory) {
  with_store();
  make_node();
  Task t = owned_by(kB, 0, {});
  t.name.reset();
  scheduler->insert_task(t);
  client_message::UpdateTask update;
  update.task_id = t.id;
  update.name = "nightly";
  ASSERT_TRUE(await_across_threads(handle_update_task(scheduler, update)));
  ASSERT_TRUE(await_across_threads(handle_delete_task(scheduler, t.id)));
  drain();
  auto changes = db::list_changes(*store, ChangeKind::Task, 10);
  ASSERT_TRUE(changes);
  ASSERT_EQ(changes->size(), 2u);
  std::map<ChangeAction, db::ChangeEntryRow> by_action;
  for (const auto& c : *changes) by_action[c.action] = *db::get_change(*store, c.id).value();
  const auto& updated = by_action.at(ChangeAction::Updated);
  EXPECT_EQ(updated.target_name, t.id.to_string()) << "a task without a name is labelled with its id";
  EXPECT_EQ(updated.summary, "updated");
  EXPECT_TRUE(updated.before && updated.after);
  const auto& deleted = by_action.at(ChangeAction::Deleted);
  EXPECT_EQ(deleted.target_name, "nightly");
  EXPECT_TRUE(deleted.before);
  EXPECT_FALSE(deleted.after);
}

TEST_F(FailoverTest, ClusterTaskList) {
  make_node();
  scheduler->set_cluster_peers(peers);
  Task mine = owned_by(kB, 0, {kB, kA});
  Task stale = owned_by(kB, 0, {kB, kA});
  scheduler->insert_task(mine);
  scheduler->insert_task(stale);
  // A standby took `stale` over: its copy here has the higher epoch and wins.
  Task taken = stale;
  taken.node_id = kA;
  taken.owner_epoch = 1;
  Task gone = owned_by(kA, 0, {kA, kB});
  await_across_threads([](SchedulerHandle s, Task taken, Task gone) -> asio::awaitable<int> {
    StoredTaskCopy live{.task = taken}, marker{.task = gone, .deleted = true};
    co_await s->store_failover_copy(live);
    co_await s->store_failover_copy(marker);
    co_return 0;
  }(scheduler, taken, gone));

  Task theirs = owned_by(kA, 0, {});
  Task mine_as_seen_there = mine;  // the same version: this node's stays
  peers->linked = {kA, kC};
  peers->answer = [&](const Uuid& peer, const std::string& text) -> Result<std::string> {
    EXPECT_EQ(text, R"({"type":"list_tasks"})");
    if (peer == kC) return fail("forwarded request to peer timed out after 30s");
    return list_json({server::error_reply("noise"), ServerMessage::make(server_message::TaskList{{theirs, mine_as_seen_there}})});
  };
  auto replies = await_across_threads(collect_cluster_task_list(scheduler));
  ASSERT_EQ(replies.size(), 1u);
  const auto* list = replies[0].get<server_message::TaskList>();
  ASSERT_TRUE(list);
  std::vector<std::pair<Uuid, std::optional<Uuid>>> seen;
  for (const auto& t : list->tasks) seen.emplace_back(t.id, t.node_id);
  std::vector<std::pair<Uuid, std::optional<Uuid>>> expected{{mine.id, kB}, {stale.id, kA}, {theirs.id, kA}};
  // This node's own tasks come first, in table order.
  if (stale.id < mine.id) std::swap(expected[0], expected[1]);
  EXPECT_EQ(seen, expected);
  for (const auto& t : list->tasks) {
    if (t.id == mine.id) {
      EXPECT_TRUE(t.resolved_run_as) << "this node's tasks carry their account";
    }
  }
  EXPECT_EQ(logs->count("peer did not answer ListTasks"), 1u);
}

// A node in no cluster answers `list_tasks` with its own tasks and the live fail-over copies it
// still holds, each task once; a deleted copy is never listed.
TEST_F(FailoverTest, AStandaloneNodeListsItsTasksAndItsLiveCopies) {
  make_node();
  Task mine = owned_by(kB, 0, {kB, kA});
  scheduler->insert_task(mine);
  Task copied = owned_by(kA, 0, {kA, kB}), gone = owned_by(kC, 0, {kC, kB});
  Task mine_copy = mine;  // the same version as a copy: listed once
  await_across_threads([](SchedulerHandle s, Task copied, Task gone, Task mine_copy) -> asio::awaitable<int> {
    StoredTaskCopy live{.task = copied}, marker{.task = gone, .deleted = true}, own{.task = mine_copy};
    co_await s->store_failover_copy(live);
    co_await s->store_failover_copy(marker);
    co_await s->store_failover_copy(own);
    co_return 0;
  }(scheduler, copied, gone, mine_copy));

  server::HandlerTable table;
  add_task_handlers(table, scheduler);
  const auto* handler = table.find(ClientMessageKind::ListTasks);
  ASSERT_TRUE(handler);
  auto texts = await_across_threads(server::collect_handler_replies(*handler, ClientMessage::of(ClientMessageKind::ListTasks)));
  ASSERT_EQ(texts.size(), 1u);
  auto reply = read_server_message(texts[0]);
  ASSERT_TRUE(reply);
  const auto* list = reply->get<server_message::TaskList>();
  ASSERT_TRUE(list) << texts[0];
  std::vector<Uuid> ids;
  for (const auto& t : list->tasks) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<Uuid>{mine.id, copied.id}));
  EXPECT_TRUE(list->tasks.front().resolved_run_as) << "this node's own tasks carry their account";
  EXPECT_TRUE(peers->sent.empty()) << "no peer is asked";
}

}  // namespace
}  // namespace wendro::daemon::scheduler::testing
