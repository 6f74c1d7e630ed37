// Task moves between two schedulers of one process (each with its own store): the five steps,
// their retries, refusals and aborts, the move fence, and how steps are routed to nodes.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/thread_pool.hpp>

#include "daemon/db/teams/task_moves.hpp"
#include "daemon/db/teams/tasks.hpp"
#include "daemon/scheduler/moves/moves.hpp"
#include "daemon/scheduler/requests/requests.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/tasks.hpp"
#include "tests/daemon/db/db_test_support.hpp"
#include "tests/daemon/scheduler/scheduler_fixture.hpp"

namespace wendro::daemon::scheduler::testing {
namespace {

using namespace std::chrono_literals;
using Step = wendro::TaskMoveStep;

// Puts i in the first byte and zero in the other fifteen, so two ids differ exactly when their
// numbers do, and a non-zero i gives an id that is not all zero bytes.
Uuid n(std::uint8_t i) {
  std::array<std::uint8_t, 16> b{};
  b[0] = i;
  return Uuid(b);
}
const Uuid kSource = n(1), kTarget = n(2);

// Carries a step to a scheduler of this test by node id, or answers with a set text.
class StepCarrier final : public server::PeerForwarder {
 public:
  // Looked up with at(), which throws for an absent id, so a test has to fill in both nodes before
  // it sends a step that is carried.
  std::map<Uuid, SchedulerHandle> nodes;
  // While this is set, a carried step gets this text back and no scheduler is touched. It wins
  // over lose_once and holds until a test assigns another text.
  std::optional<std::string> answer;
  // Filled before the canned answer and the loss are considered, so it counts attempts to reach a
  // node, lost ones included. Tests compare its size to show that a refusal came before anything
  // was sent.
  std::vector<Uuid> reached;
  // A step of this kind (its index in the step variant) is lost once, as when the peer goes away.
  std::optional<std::size_t> lose_once;
  // Reads the text back into a client message, runs the step on the scheduler registered for the
  // node, and returns the reply as a JSON array with one element, the shape the caller expects
  // from a peer. The timeout is ignored.
  asio::awaitable<Result<std::string>> forward_to_peer(const Uuid& node, std::string text, std::chrono::seconds) override {
    reached.push_back(node);
    if (answer) co_return *answer;
    auto request = read_client_message(text);
    if (!request) co_return fail("unreadable request");
    // The loss happens before the handler runs, so the scheduler of that node keeps the state it
    // had. Clearing lose_once first lets the retry of the same step through.
    if (lose_once && request->get<client_message::TaskMoveStep>()->step.v.index() == *lose_once) {
      lose_once.reset();
      co_return fail("peer link closed");
    }
    auto reply = co_await handle_task_move_step(nodes.at(node), request->get<client_message::TaskMoveStep>()->step);
    co_return "[" + to_json(reply) + "]";
  }
};

class TaskMoveTest : public SchedulerTest {
 protected:
  // The base fixture is set up first because node() takes shells, ioc and clock from it. The
  // destination folder has to exist on disk, since staging refuses a path that is not a directory.
  void SetUp() override {
    SchedulerTest::SetUp();
    source = node(kSource, "source.sqlite3");
    target = node(kTarget, "target.sqlite3");
    std::filesystem::create_directories(dir.file("dest"));
    dest = dir.file("dest").string();
  }
  // The schedulers are stopped, then settled, and only then released, and the pool is joined last
  // because their store work runs on it. The null test covers a SetUp that ended before both
  // handles were made.
  void TearDown() override {
    for (auto* s : {&source, &target})
      if (*s) (*s)->stop();
    settle();
    source.reset();
    target.reset();
    SchedulerTest::TearDown();
    pool.join();
  }
  // With an empty file name the scheduler gets neither a store nor a blocking pool, which is how
  // Refusals builds a node that cannot move tasks. The clock and the pool go in as plain pointers
  // to objects of the fixture, so these must outlive the scheduler.
  SchedulerHandle node(std::optional<Uuid> id, const std::string& file) {
    SchedulerDeps deps;
    deps.sessions = shells;
    deps.loop = ioc.get_executor();
    deps.clock = &clock;
    deps.cluster_node = id;
    if (!file.empty()) {
      auto opened = db::testing::open_fresh_store(dir.file(file));
      EXPECT_TRUE(opened);
      deps.db = *opened;
      deps.blocking = &pool;
    }
    return Scheduler::create(std::move(deps));
  }
  // Runs one step directly on a scheduler, without routing, and waits for its reply. The handle
  // and the step are passed as parameters so that the coroutine frame holds its own copies;
  // captures would live in the lambda object instead.
  ServerMessage step(const SchedulerHandle& s, Step st) {
    return await_across_threads([](SchedulerHandle s, Step st) -> asio::awaitable<ServerMessage> {
      co_return co_await handle_task_move_step(s, st);
    }(s, std::move(st)));
  }
  // Folds both kinds of refusal into one text, with the "error: " prefix telling a general Error
  // from a TaskMoveFailed. An empty result means only that the reply is neither of these, so tests
  // that need a certain reply type check it separately.
  static std::string failure(const ServerMessage& m) {
    if (const auto* f = m.get<server_message::TaskMoveFailed>()) return f->message;
    if (const auto* e = m.get<server_message::Error>()) return "error: " + e->message;
    return "";
  }
  // The nodes are fixed and the folder defaults to dest, so two calls with the same ids build
  // equal steps and the second one counts as a retry. Passing another folder makes it a retry with
  // different parameters.
  Step prepare(const Uuid& op, const Uuid& task_id, std::string working_dir = {}) const {
    return {Step::Prepare{op, task_id, kSource, kTarget, std::nullopt, working_dir.empty() ? dest : working_dir}};
  }
  // The failover set is not empty on purpose: activation raises the owner epoch and puts the
  // target in front of the set for such a task. The returned value is the test's own copy, which
  // keeps the epoch and status from before the move.
  Task add_task(const SchedulerHandle& s, TaskStatus status = TaskStatus::Pending) {
    Task t = shell_task("true", TaskSchedule{TaskSchedule::Interval{60}});
    t.status = status;
    t.failover_nodes = {kSource, n(9)};
    s->insert_task(t);
    return t;
  }
  // The move up to the staged target.
  TaskMoveBundle prepared_and_staged(const Uuid& op, const Task& t) {
    // Afterwards the task exists on both nodes, parked on each, and either side can still be
    // aborted because the source has not committed.
    auto prepared = step(source, prepare(op, t.id));
    EXPECT_EQ(failure(prepared), "");
    auto bundle = *prepared.get<server_message::TaskMoveStepResult>()->bundle;
    EXPECT_EQ(failure(step(target, {Step::Stage{bundle}})), "");
    return bundle;
  }

  // Declared before the pool and the schedulers, so it is destroyed after them and the store files
  // outlast whatever has them open.
  db::testing::TempDir dir;
  asio::thread_pool pool{1};
  SchedulerHandle source, target;
  std::string dest;
};

TEST_F(TaskMoveTest, TheWholeMoveAndItsRetries) {
  const Task t = add_task(source);
  const Uuid op = Uuid::v4();
  auto first = step(source, prepare(op, t.id));
  ASSERT_EQ(failure(first), "");
  EXPECT_EQ(source->get_task(t.id)->status, TaskStatus::Cancelled) << "parked while it moves";
  EXPECT_EQ(step(source, prepare(op, t.id)).get<server_message::TaskMoveStepResult>()->bundle,
            first.get<server_message::TaskMoveStepResult>()->bundle)
      << "a repeated prepare answers the same bundle";
  // Parked means fenced: the loop does not start it.
  auto fenced = begin_task_start(source, t.id);
  // Two layers are checked here: the call itself succeeds, and the start it returns is empty. A
  // fenced task is therefore not an error for the caller, it just gets nothing to run.
  ASSERT_TRUE(fenced);
  EXPECT_FALSE(*fenced);

  const auto bundle = *first.get<server_message::TaskMoveStepResult>()->bundle;
  // The target's copy takes its folder from the bundle's destination and is parked as well, so
  // neither node can start the task between staging and activation.
  ASSERT_EQ(failure(step(target, {Step::Stage{bundle}})), "");
  EXPECT_EQ(target->get_task(t.id)->working_dir, dest);
  EXPECT_EQ(target->get_task(t.id)->status, TaskStatus::Cancelled);

  // The commit removes the task from the source while the record of the operation stays. That
  // record is what lets a second commit succeed and a late prepare still hand out the bundle for
  // the target.
  ASSERT_EQ(failure(step(source, {Step::CommitSource{op}})), "");
  EXPECT_FALSE(source->get_task(t.id));
  ASSERT_EQ(failure(step(source, {Step::CommitSource{op}})), "") << "a repeated commit";
  EXPECT_EQ(step(source, prepare(op, t.id)).get<server_message::TaskMoveStepResult>()->bundle, bundle)
      << "prepare after the commit answers the stored bundle";

  auto activated = step(target, {Step::ActivateTarget{op}});
  ASSERT_EQ(failure(activated), "");
  const auto live = *activated.get<server_message::TaskMoveStepResult>()->task;
  // Activation makes the target the owner and leads the failover set with it: {source, n(9)}
  // becomes {target, source, n(9)}. The status comes from before the parking, so the task is
  // Pending again and not Cancelled.
  EXPECT_EQ(live.node_id, kTarget);
  EXPECT_EQ(live.status, TaskStatus::Pending) << "the state the source held before parking";
  EXPECT_EQ(live.owner_epoch, t.owner_epoch + 1) << "a task with a failover set gets a new epoch";
  EXPECT_EQ(live.failover_nodes, (std::vector{kTarget, kSource, n(9)}));
  auto started = begin_task_start(target, t.id);
  ASSERT_TRUE(started);
  EXPECT_TRUE(*started) << "the fence ends with the move";
  // Gives up the start that was just granted, so that the remaining steps run with no start held
  // on the task.
  started->reset();
  // A staging that arrives late must not park the live task again, so the status is read once more
  // after it.
  EXPECT_EQ(failure(step(target, {Step::Stage{bundle}})), "") << "stage after activation changes nothing";
  EXPECT_EQ(target->get_task(t.id)->status, TaskStatus::Pending);
  EXPECT_EQ(failure(step(source, {Step::FinalizeSource{op}})), "");
  // The record outlives even the finalizing step, and it shows the commit. Undoing the source at
  // this point would leave the task on both nodes.
  EXPECT_EQ(failure(step(source, {Step::Abort{op, "late"}})), "task move operation " + op.to_string() + " has committed and cannot be aborted");
}

TEST_F(TaskMoveTest, Refusals) {
  const Task t = add_task(source);
  const Task running = add_task(source, TaskStatus::Running);
  const Uuid op = Uuid::v4(), other = Uuid::v4();
  ASSERT_EQ(failure(step(source, prepare(op, t.id))), "");
  // The second prepare is a retry, so it yields the same bundle and leaves op as the active
  // operation on the task. Several cases below depend on op holding it.
  const auto bundle = *step(source, prepare(op, t.id)).get<server_message::TaskMoveStepResult>()->bundle;
  std::ofstream(dir.file("a_file")) << "x";
  // Each altered bundle differs from the valid one in a single field, so the refusal can be put
  // down to that field.
  auto with = [&](auto change) {
    TaskMoveBundle b = bundle;
    change(b);
    return Step{Step::Stage{b}};
  };
  struct Case {
    const char* what;
    SchedulerHandle node;
    Step step;
    std::string refusal;
  };
  const std::string op_text = op.to_string();
  // The cases run in order against the same two schedulers, so a refusal must leave nothing
  // behind. The id in other shows this: its prepare is refused because op holds the task, and its
  // later commit finds no such operation.
  const Case cases[] = {
      {"other parameters", source, prepare(op, t.id, "/elsewhere"), "task move operation " + op_text + " was retried with different parameters"},
      {"another operation holds the task", source, prepare(other, t.id),
       "task " + t.id.to_string() + " already has active move operation " + op_text + "; retry that operation id"},
      {"running", source, prepare(Uuid::v4(), running.id), "task " + running.id.to_string() + " is running and cannot be moved"},
      {"unknown task", source, prepare(Uuid::v4(), n(8)), "task " + n(8).to_string() + " not found on source node"},
      {"equal nodes", target, with([](TaskMoveBundle& b) { b.source_node_id = kTarget; }), "source and target nodes must differ"},
      {"wrong target", source, with([](TaskMoveBundle& b) { b.source_node_id = n(7); }), "task move reached the wrong target node"},
      {"relative folder", target, with([](TaskMoveBundle& b) { b.destination_working_dir = "rel/dir"; }),
       "destination working directory must be absolute"},
      {"a file", target, with([&](TaskMoveBundle& b) { b.destination_working_dir = dir.file("a_file").string(); }),
       "destination working directory is not a directory"},
      {"commit on the target's side", source, Step{Step::ActivateTarget{op}}, "task move operation " + op_text + " is not a target journal"},
      {"unknown operation", source, Step{Step::CommitSource{other}}, "task move operation " + other.to_string() + " not found"},
  };
  for (const auto& c : cases) {
    auto reply = step(c.node, c.step);
    const auto* f = reply.get<server_message::TaskMoveFailed>();
    ASSERT_TRUE(f) << c.what;
    // A refusal of a single step is marked recoverable even for an unknown task. Whether the move
    // as a whole is over is decided by handle_move_task, which clears the flag once it has rolled
    // the move back.
    EXPECT_TRUE(f->recoverable) << c.what;
    EXPECT_EQ(f->message, c.refusal) << c.what;
  }
  // The refusal of a step without a task id carries the nil id.
  EXPECT_EQ(step(source, {Step::CommitSource{other}}).get<server_message::TaskMoveFailed>()->task_id, Uuid{});

  // A task the target already has.
  target->insert_task(t);
  EXPECT_EQ(failure(step(target, {Step::Stage{bundle}})), "task " + t.id.to_string() + " already exists on the target node");

  // Without a store nothing moves.
  auto bare = node(kSource, "");
  bare->insert_task(t);
  EXPECT_EQ(failure(step(bare, prepare(Uuid::v4(), t.id))), "durable task moves require the task database");
  // TearDown stops only source and target, so this extra scheduler has to be stopped here.
  bare->stop();
}

TEST_F(TaskMoveTest, AbortRestoresTheSource) {
  const Task t = add_task(source);
  const Uuid op = Uuid::v4();
  prepared_and_staged(op, t);
  // Each side is aborted by its own step: the source gets its former status back, and the target
  // drops the staged copy. The order matches the one in which the sides were prepared.
  auto aborted = step(source, {Step::Abort{op, "changed my mind"}});
  ASSERT_TRUE(aborted.get<server_message::TaskMoveAborted>()) << failure(aborted);
  EXPECT_EQ(source->get_task(t.id)->status, TaskStatus::Pending) << "the state before the move, not parked";
  ASSERT_TRUE(step(target, {Step::Abort{op, "changed my mind"}}).get<server_message::TaskMoveAborted>());
  EXPECT_FALSE(target->get_task(t.id));
  EXPECT_TRUE(step(source, {Step::Abort{op, "again"}}).get<server_message::TaskMoveAborted>()) << "a finished abort answers again";
  EXPECT_EQ(failure(step(source, {Step::CommitSource{op}})), "task move operation " + op.to_string() + " is being aborted and cannot commit");
  // The reason is the one given first, not the "again" of the repeated abort, so a retry does not
  // overwrite the record. An aborted id stays used up, and a new attempt at the move needs a new
  // one.
  EXPECT_EQ(failure(step(source, prepare(op, t.id))), "task move operation " + op.to_string() + " was aborted: changed my mind");
  auto started = begin_task_start(source, t.id);
  ASSERT_TRUE(started);
  EXPECT_TRUE(*started) << "the fence ends with the abort";
}

TEST_F(TaskMoveTest, StepsAreRoutedToTheirNodes) {
  const Task t = add_task(source);
  const Uuid op = Uuid::v4();
  auto carrier = std::make_shared<StepCarrier>();
  carrier->nodes = {{kSource, source}, {kTarget, target}};
  // The scheduler in the route is this node, here the source, so steps for kSource run in place
  // and steps for kTarget go through the carrier.
  const TaskMoveRoute route{.scheduler = source, .cluster = carrier};
  auto route_step = [&](const TaskMoveRoute& r, const Uuid& node, Step st) {
    return await_across_threads([](TaskMoveRoute r, Uuid node, Step st) -> asio::awaitable<ServerMessage> {
      co_return co_await run_task_move_step(r, node, std::move(st));
    }(r, node, std::move(st)));
  };
  // Standalone: refused, carrying the ids the step names.
  auto standalone = route_step({.scheduler = source}, kSource, prepare(op, t.id));
  ASSERT_TRUE(standalone.get<server_message::TaskMoveFailed>());
  EXPECT_EQ(standalone.get<server_message::TaskMoveFailed>()->message, "task moves require a cluster");
  EXPECT_FALSE(standalone.get<server_message::TaskMoveFailed>()->recoverable);
  EXPECT_EQ(standalone.get<server_message::TaskMoveFailed>()->task_id, t.id);

  // This node's steps run here; the target's are carried.
  auto prepared = route_step(route, kSource, prepare(op, t.id));
  ASSERT_EQ(failure(prepared), "");
  EXPECT_TRUE(carrier->reached.empty());
  ASSERT_EQ(failure(route_step(route, kTarget, {Step::Stage{*prepared.get<server_message::TaskMoveStepResult>()->bundle}})), "");
  EXPECT_EQ(carrier->reached, std::vector{kTarget});

  auto abort = [&](client_message::AbortTaskMove r) {
    return await_across_threads([](TaskMoveRoute route, client_message::AbortTaskMove r) -> asio::awaitable<ServerMessage> {
      co_return co_await handle_abort_task_move(route, r);
    }(route, std::move(r)));
  };
  // The count stays at one, from the staging above, so both ids are parsed before a step goes out
  // to either side.
  auto bad = abort({op, kSource.to_string(), "x"});
  ASSERT_TRUE(bad.get<server_message::TaskMoveFailed>());
  EXPECT_EQ(bad.get<server_message::TaskMoveFailed>()->message, "invalid source or target node UUID");
  EXPECT_EQ(carrier->reached.size(), 1u) << "no node was asked";

  // The request names only the operation and the two nodes, so the task id in the reply has to
  // come from the steps' answers.
  auto done = abort({op, kSource.to_string(), kTarget.to_string()});
  ASSERT_TRUE(done.get<server_message::TaskMoveAborted>()) << failure(done);
  EXPECT_EQ(done.get<server_message::TaskMoveAborted>()->task_id, t.id);
  EXPECT_FALSE(target->get_task(t.id));

  // A target that never saw the move counts as aborted; an unexpected answer is a failure.
  const Task u = add_task(source);
  const Uuid op2 = Uuid::v4();
  ASSERT_EQ(failure(route_step(route, kSource, prepare(op2, u.id))), "");
  // Only the target's step is carried and gets this answer, while the source is really aborted.
  // The canned failure holds a nil task id, so u.id in the final reply comes from the source's
  // side.
  carrier->answer = "[" + to_json(ServerMessage::make(server_message::TaskMoveFailed{op2, Uuid{}, "task move operation x not found", true})) + "]";
  auto unseen = abort({op2, kSource.to_string(), kTarget.to_string()});
  ASSERT_TRUE(unseen.get<server_message::TaskMoveAborted>()) << failure(unseen);
  EXPECT_EQ(unseen.get<server_message::TaskMoveAborted>()->task_id, u.id);
  carrier->answer = "[" + to_json(ServerMessage::make(server_message::TaskMoveStepResult{op2, TaskMovePhase::Staged})) + "]";
  // The nodes are swapped, so the step for the source role is now the carried one and receives a
  // Staged result, which is no valid answer to an abort.
  auto odd = abort({op2, kTarget.to_string(), kSource.to_string()});
  EXPECT_TRUE(failure(odd).starts_with("unexpected task move response: ")) << failure(odd);
  // An empty array parses well but holds no message, and it is reported as a general Error, hence
  // the prefix in the expected text. The kind of step does not matter, because the carrier answers
  // without reading it.
  carrier->answer = "[]";
  EXPECT_EQ(failure(route_step(route, kTarget, {Step::CommitSource{op2}})), "error: task move step returned no response");
}

TEST_F(TaskMoveTest, MoveTaskDrivesTheWholeMoveAndResumes) {
  auto carrier = std::make_shared<StepCarrier>();
  carrier->nodes = {{kSource, source}, {kTarget, target}};
  const TaskMoveRoute route{.scheduler = source, .cluster = carrier};
  auto move = [&](const TaskMoveRoute& r, client_message::MoveTask request) {
    return await_across_threads([](TaskMoveRoute r, client_message::MoveTask request) -> asio::awaitable<ServerMessage> {
      co_return co_await handle_move_task(r, request);
    }(r, std::move(request)));
  };
  // The same operation id and task give an equal request, which is what makes a second call a
  // resumption rather than a new move.
  auto request = [&](const Uuid& op, const Task& t, std::string target_node = kTarget.to_string()) {
    return client_message::MoveTask{op, t.id, kSource.to_string(), std::move(target_node), std::nullopt, dest};
  };
  auto moved_task = [](const ServerMessage& m) { return m.get<server_message::TaskMoved>(); };

  // The whole move: the task lives on the target, with the target as its node, and not here.
  const Task t = add_task(source);
  const Uuid op = Uuid::v4();
  auto done = move(route, request(op, t));
  ASSERT_TRUE(moved_task(done)) << failure(done);
  EXPECT_EQ(moved_task(done)->operation_id, op);
  EXPECT_EQ(moved_task(done)->task.node_id, kTarget);
  EXPECT_EQ(moved_task(done)->task.working_dir, dest);
  EXPECT_FALSE(source->get_task(t.id));
  ASSERT_TRUE(target->get_task(t.id));
  EXPECT_EQ(target->get_task(t.id)->status, TaskStatus::Pending);
  auto again = move(route, request(op, t));
  ASSERT_TRUE(moved_task(again)) << "a finished move answers again: " << failure(again);
  EXPECT_EQ(moved_task(again)->task.id, t.id);

  // The link drops at the activation: resumable, and asking again with the same id finishes it.
  const Task u = add_task(source);
  const Uuid op2 = Uuid::v4();
  // By this point the source has committed and dropped the task, and the target holds a parked
  // copy. The move can then only go forward, so the failure must be recoverable.
  carrier->lose_once = 3;  // activate_target
  auto cut = move(route, request(op2, u));
  ASSERT_TRUE(cut.get<server_message::TaskMoveFailed>()) << to_json(cut);
  EXPECT_TRUE(cut.get<server_message::TaskMoveFailed>()->recoverable);
  EXPECT_FALSE(source->get_task(u.id)) << "committed on the source";
  auto resumed = move(route, request(op2, u));
  ASSERT_TRUE(moved_task(resumed)) << failure(resumed);
  EXPECT_EQ(target->get_task(u.id)->status, TaskStatus::Pending);
  // The two are t from the first move and u from this one, so running the steps again did not
  // stage u twice.
  EXPECT_EQ(target->list_tasks().size(), 2u) << "no second copy";

  // A target that refuses the staging: the source gets its task back, and the move is over.
  const Task w = add_task(source);
  // The target now has w without a move, so the staging is refused after the source was already
  // parked. This is the case where handle_move_task has to roll the source back by itself.
  target->insert_task(w);
  const Uuid op3 = Uuid::v4();
  auto refused = move(route, request(op3, w));
  const auto* f = refused.get<server_message::TaskMoveFailed>();
  ASSERT_TRUE(f) << to_json(refused);
  EXPECT_EQ(f->message, "task " + w.id.to_string() + " already exists on the target node");
  // The message is that of the refused staging, but the flag differs: the step alone would say
  // recoverable, while here the abort has ended the operation and the same id cannot be resumed.
  EXPECT_FALSE(f->recoverable);
  EXPECT_EQ(f->task_id, w.id);
  EXPECT_EQ(source->get_task(w.id)->status, TaskStatus::Pending) << "restored, not parked";
  auto started = begin_task_start(source, w.id);
  ASSERT_TRUE(started);
  EXPECT_TRUE(*started) << "the abort ended the fence";
  started->reset();

  // Refusals before any step.
  const auto reached = carrier->reached.size();
  auto bad = move(route, request(Uuid::v4(), w, "x"));
  ASSERT_TRUE(bad.get<server_message::TaskMoveFailed>());
  EXPECT_EQ(bad.get<server_message::TaskMoveFailed>()->message, "invalid source or target node UUID");
  EXPECT_FALSE(bad.get<server_message::TaskMoveFailed>()->recoverable);
  auto standalone = move({.scheduler = source}, request(Uuid::v4(), w));
  ASSERT_TRUE(standalone.get<server_message::TaskMoveFailed>());
  EXPECT_EQ(standalone.get<server_message::TaskMoveFailed>()->message, "task moves require a cluster");
  EXPECT_FALSE(standalone.get<server_message::TaskMoveFailed>()->recoverable);
  EXPECT_EQ(carrier->reached.size(), reached) << "no node was asked";
}

// The task requests wire into the client handler table; the kinds peers send stay out of it.
TEST_F(TaskMoveTest, TaskHandlersWireIntoTheClientTable) {
  server::HandlerTable table;
  ASSERT_NO_THROW(add_task_handlers(table, source));
  for (auto kind : {ClientMessageKind::ListTasks, ClientMessageKind::MoveTask, ClientMessageKind::AbortTaskMove,
                    ClientMessageKind::UpdateTask})
    EXPECT_TRUE(table.find(kind)) << static_cast<int>(kind);
  for (auto kind : {ClientMessageKind::TaskMoveStep, ClientMessageKind::SyncTaskReplica})
    EXPECT_FALSE(table.find(kind)) << static_cast<int>(kind);
}

}  // namespace
}  // namespace wendro::daemon::scheduler::testing
