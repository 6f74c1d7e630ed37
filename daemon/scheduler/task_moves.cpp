// The six steps of a task move as this node runs them, over its journal rows.
#include "daemon/scheduler/task_moves.hpp"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <system_error>

#include <fmt/format.h>

#include "daemon/db/teams/task_moves.hpp"
#include "daemon/db/teams/tasks.hpp"
#include "daemon/scheduler/scheduler_log.hpp"
#include "protocol/rec/rec.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/tasks.hpp"
#include "protocol/task/task_rules.hpp"

namespace wendro::daemon::scheduler {

namespace asio = boost::asio;
using Phase = wendro::TaskMovePhase;
using Role = db::TaskMoveRole;

namespace {

constexpr std::string_view kNoStore = "durable task moves require the task database";

// The phase's numeric value is the index, so the names must stay in the enum's order and a new
// phase needs its entry here.
const char* phase_name(Phase p) {
  static constexpr const char* names[] = {"Prepared", "Staged", "Aborting", "SourceCommitted", "Activated", "Complete", "Aborted"};
  return names[static_cast<std::size_t>(p)];
}
// Both conversions cast through int, so the protocol's and the database's phase enums have to keep
// the same numeric values.
db::TaskMovePhase to_db(Phase p) { return static_cast<db::TaskMovePhase>(static_cast<int>(p)); }
Phase from_db(db::TaskMovePhase p) { return static_cast<Phase>(static_cast<int>(p)); }

// A journal row in decoded form: which side of the move this node plays, how far it has come, and
// the bundle from which later steps rebuild the task.
struct Journal {
  Role role = Role::Source;
  Phase phase = Phase::Prepared;
  TaskMoveBundle bundle;
  std::optional<std::string> last_error;
};

// Has three outcomes: an error when there is no store, the read fails or the bundle cannot be
// decoded; an empty optional when no row has this operation id; otherwise the journal. Callers
// check both layers.
asio::awaitable<Result<std::optional<Journal>>> load_task_move(const SchedulerHandle& s, const Uuid& operation_id) {
  using Out = Result<std::optional<Journal>>;
  const auto& store = s->store();
  if (!store) co_return Out(fail(std::string(kNoStore)));
  const std::string op = operation_id.to_string();
  // Only a pointer is captured, because StoreQueue::run wants captures without destructors. The
  // string lives in this coroutine's frame, which outlasts the await. The helpers below follow the
  // same pattern.
  const auto* op_ptr = &op;
  auto row = co_await store->run([op_ptr](db::Database& db) { return db::load_task_move(db, *op_ptr); });
  if (!row) co_return Out(std::unexpected(std::move(row.error())));
  if (!*row) co_return Out(std::nullopt);
  auto bundle = rec::read<TaskMoveBundle>((*row)->bundle);
  if (!bundle) co_return Out(std::unexpected(std::move(bundle.error()).context("unreadable task move bundle")));
  co_return Out(Journal{.role = (*row)->role, .phase = from_db((*row)->phase), .bundle = std::move(*bundle),
                        .last_error = (*row)->last_error});
}

// Runs one journal or row call on the store's thread, after every write queued before it.
template <class F>
asio::awaitable<Result<void>> store_call(const SchedulerHandle& s, F call) {
  const auto& store = s->store();
  if (!store) co_return Result<void>(fail(std::string(kNoStore)));
  co_return co_await store->run(std::move(call));
}

asio::awaitable<Result<void>> save_journal(const SchedulerHandle& s, const TaskMoveBundle& bundle, Role role, Phase phase) {
  const auto value = rec::to_value(bundle);
  const auto* v = &value;
  const auto p = to_db(phase);
  co_return co_await store_call(s, [v, role, p](db::Database& db) { return db::save_task_move(db, *v, role, p, std::nullopt); });
}

// False is not an error: callers take it to mean that another step moved the journal out of `from`
// first, which is how an abort and a commit or activation exclude each other. The store is used
// unchecked, since callers have loaded the journal before and that fails without a store.
asio::awaitable<Result<bool>> claim_phase(const SchedulerHandle& s, const Uuid& operation_id, Role role, Phase from, Phase to,
                                          const std::optional<std::string>& last_error) {
  const std::string op = operation_id.to_string();
  const auto* op_ptr = &op;
  const auto* err = &last_error;
  const auto f = to_db(from), t = to_db(to);
  co_return co_await s->store()->run(
      [op_ptr, err, role, f, t](db::Database& db) { return db::claim_task_move_phase(db, *op_ptr, role, {f}, t, *err); });
}

// Unlike claim_phase this names no expected phase and cannot report a lost race. The steps use it
// for the closing phases, Complete and Aborted.
asio::awaitable<Result<void>> set_phase(const SchedulerHandle& s, const Uuid& operation_id, Phase phase,
                                        const std::optional<std::string>& last_error) {
  const std::string op = operation_id.to_string();
  const auto* op_ptr = &op;
  const auto* err = &last_error;
  const auto p = to_db(phase);
  co_return co_await store_call(s, [op_ptr, err, p](db::Database& db) { return db::update_task_move_phase(db, *op_ptr, p, *err); });
}

asio::awaitable<Result<void>> save_task_row(const SchedulerHandle& s, const Task& task) {
  const auto* t = &task;
  co_return co_await store_call(s, [t](db::Database& db) { return db::save_task(db, *t); });
}

asio::awaitable<Result<void>> delete_task_row(const SchedulerHandle& s, const Uuid& task_id) {
  const Uuid id = task_id;
  co_return co_await store_call(s, [id](db::Database& db) { return db::delete_task(db, id); });
}

// The move fence of a task, held by one step. Released at the step's end unless the task's
// unfinished move is this operation: a prepared or staged task stays fenced until its move ends.
class MoveFenceGuard {
 public:
  MoveFenceGuard(SchedulerHandle s, Uuid task_id, Uuid operation_id)
      : s_(std::move(s)), task_id_(task_id), operation_id_(operation_id) {}
  // Has to leave the other guard's handle empty. fence_task_for_move destroys its temporary guard
  // while still holding fences_mutex, and only the null check in the destructor keeps that thread
  // from locking the mutex a second time.
  MoveFenceGuard(MoveFenceGuard&& o) noexcept : s_(std::move(o.s_)), task_id_(o.task_id_), operation_id_(o.operation_id_) {}
  MoveFenceGuard& operator=(MoveFenceGuard&&) = delete;
  ~MoveFenceGuard() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->fences_mutex);
      // An entry for this operation means its journal is saved and its move not yet ended, so the
      // fence has to outlive the step.
      if (auto active = s_->active_moves.find(task_id_); active != s_->active_moves.end() && active->second == operation_id_)
        return;
    }
    clear_move_fence(*s_, task_id_, operation_id_);
  }

 private:
  SchedulerHandle s_;
  Uuid task_id_, operation_id_;
};

// Claims the task's slot in start_fences. A run being started refuses the move, and so does
// another operation's fence; this operation's own fence is accepted, which lets retries through.
// After Prepare with operation A, a second Prepare with A passes while one with B fails and names
// A.
Result<MoveFenceGuard> fence_task_for_move(const SchedulerHandle& s, const Uuid& task_id, const Uuid& operation_id) {
  std::lock_guard lock(s->fences_mutex);
  if (auto found = s->start_fences.find(task_id); found != s->start_fences.end()) {
    if (std::holds_alternative<StartingFence>(found->second))
      return failf("task {} is starting a run and cannot be moved", task_id.to_string());
    const auto& other = std::get<MigrationFence>(found->second).operation_id;
    if (other != operation_id)
      return failf("task {} already has active move operation {}; retry that operation id", task_id.to_string(),
                   other.to_string());
  } else {
    s->start_fences[task_id] = MigrationFence{operation_id};
  }
  return MoveFenceGuard(s, task_id, operation_id);
}

// The journal no longer holds the task (its move ended here, or the task left this node).
void release_move_fence(const SchedulerHandle& s, const Uuid& task_id, const Uuid& operation_id) {
  {
    // Only this operation's entry is erased, so a repeated step of an older move leaves a newer
    // one's mark alone. With the entry gone, a MoveFenceGuard still in scope, as in
    // abort_task_move, no longer keeps the fence.
    std::lock_guard lock(s->fences_mutex);
    if (auto active = s->active_moves.find(task_id); active != s->active_moves.end() && active->second == operation_id)
      s->active_moves.erase(active);
  }
  clear_move_fence(*s, task_id, operation_id);
}

// From here on MoveFenceGuard leaves the fence in place when a step ends. Call it only after
// save_journal has succeeded; otherwise a failed step would leave the task fenced with no journal
// through which to finish or abort the move.
void note_active_move(const SchedulerHandle& s, const Uuid& task_id, const Uuid& operation_id) {
  std::lock_guard lock(s->fences_mutex);
  s->active_moves[task_id] = operation_id;
}

// The form a task has on both nodes while it moves: cancelled and without a session. The task as
// it was stays in the journal's bundle, from which activation and abort rebuild it.
Task parked(Task task) {
  task.status = TaskStatus::Cancelled;
  task.session_id.reset();
  return task;
}

std::string op_text(const Uuid& id) { return id.to_string(); }

}  // namespace

// Source side: saves the task and its runs in a journal, then parks the task. The returned bundle
// is what Stage takes to the target. A repeat with the same parameters returns the bundle saved
// the first time.
asio::awaitable<Result<TaskMoveBundle>> prepare_task_move(const SchedulerHandle& s, const wendro::TaskMoveStep::Prepare& p) {
  using Out = Result<TaskMoveBundle>;
  // Taken before the first await, so that no other move can claim the task while the journal is
  // read. On an early return the guard gives the fence back, unless the move is already active.
  auto fence = fence_task_for_move(s, p.task_id, p.operation_id);
  if (!fence) co_return Out(std::unexpected(std::move(fence.error())));
  auto journal = co_await load_task_move(s, p.operation_id);
  if (!journal) co_return Out(std::unexpected(std::move(journal.error())));
  if (*journal) {
    const auto& j = **journal;
    if (j.role == Role::Target) co_return Out(failf("task move operation {} belongs to the target node", op_text(p.operation_id)));
    const auto& b = j.bundle;
    // A retry gets the saved bundle back, so its parameters must match the saved ones; otherwise
    // the task would go somewhere this request did not name.
    if (b.task.id != p.task_id || b.source_node_id != p.source_node_id || b.target_node_id != p.target_node_id ||
        b.destination_project_id != p.destination_project_id || b.destination_working_dir != p.destination_working_dir)
      co_return Out(failf("task move operation {} was retried with different parameters", op_text(p.operation_id)));
    if (j.phase == Phase::Aborting) co_return Out(failf("task move operation {} is being aborted", op_text(p.operation_id)));
    if (j.phase == Phase::Aborted)
      co_return Out(failf("task move operation {} was aborted: {}", op_text(p.operation_id), j.last_error.value_or("no reason recorded")));
    auto task = s->get_task(p.task_id);
    if (!task) co_return Out(b);  // past the commit: the task left this node
    if (task->status == TaskStatus::Running)
      co_return Out(failf("task {} is running and cannot be moved", p.task_id.to_string()));
    // An earlier attempt may have saved the journal and then failed to write the parked row, so
    // parking is repeated. Nothing is lost by it, as the bundle still holds the original status.
    const Task again = parked(*task);
    s->insert_task(again);
    if (auto saved = co_await save_task_row(s, again); !saved) co_return Out(std::unexpected(std::move(saved.error())));
    co_return Out(b);
  }

  {
    const std::string id = p.task_id.to_string();
    const auto* id_ptr = &id;
    // The fence lives in memory only. Asking the journal as well means that an unfinished move
    // found there blocks a second operation even when no fence is set for it.
    auto active = co_await s->store()->run([id_ptr](db::Database& db) { return db::load_active_task_move(db, *id_ptr); });
    if (!active) co_return Out(std::unexpected(std::move(active.error())));
    if (*active) {
      const auto* op = (*active)->bundle.find("operation_id");
      const std::string other = op && op->is_string() ? op->as_string() : std::string();
      if (other != p.operation_id.to_string())
        co_return Out(failf("task {} already has active move operation {}; retry that operation id", id, other));
    }
  }
  auto task = s->get_task(p.task_id);
  if (!task) co_return Out(failf("task {} not found on source node", p.task_id.to_string()));
  // The fence check refuses a run that is just being started; this one refuses a run already under
  // way.
  if (task->status == TaskStatus::Running) co_return Out(failf("task {} is running and cannot be moved", p.task_id.to_string()));
  const Uuid task_id = p.task_id;
  // Goes through the store queue, so run writes queued earlier are carried out before the runs are
  // read into the bundle.
  auto runs = co_await s->store()->run([task_id](db::Database& db) { return db::load_task_runs(db, task_id); });
  if (!runs) co_return Out(std::unexpected(std::move(runs.error())));
  TaskMoveBundle bundle{.operation_id = p.operation_id,
                        .source_node_id = p.source_node_id,
                        .target_node_id = p.target_node_id,
                        .destination_project_id = p.destination_project_id,
                        .destination_working_dir = p.destination_working_dir,
                        .task = *task,
                        .runs = std::move(*runs)};
  // The journal comes before the parking, because parking overwrites the status and session that
  // only the bundle keeps. If the process stops between the two, a retry finds the Prepared
  // journal and parks the task then.
  if (auto saved = co_await save_journal(s, bundle, Role::Source, Phase::Prepared); !saved)
    co_return Out(std::unexpected(std::move(saved.error())));
  note_active_move(s, p.task_id, p.operation_id);
  const Task park = parked(*task);
  s->insert_task(park);
  if (auto saved = co_await save_task_row(s, park); !saved) {
    // Puts the original back in memory only. The journal stays Prepared and the move active, so a
    // retry with the same id can park the task again, or an abort can end the move.
    s->insert_task(*task);
    co_return Out(std::unexpected(std::move(saved.error())));
  }
  co_return Out(std::move(bundle));
}

// Target side: checks that the bundle is meant for this node and can live here, then saves a
// journal, the parked task and its runs. The checks come before the journal write, so a first
// attempt that is refused leaves no journal. The later Abort then answers "not found", which
// is_abort_confirmed accepts.
asio::awaitable<Result<void>> stage_task_move(const SchedulerHandle& s, const TaskMoveBundle& b) {
  using Out = Result<void>;
  const Uuid op = b.operation_id;
  auto fence = fence_task_for_move(s, b.task.id, op);
  if (!fence) co_return Out(std::unexpected(std::move(fence.error())));
  if (b.source_node_id == b.target_node_id) co_return Out(fail("source and target nodes must differ"));
  const auto own = s->cluster_node();
  if (!own) co_return Out(fail("target daemon is not clustered"));
  if (b.target_node_id != *own) co_return Out(fail("task move reached the wrong target node"));
  if (b.task.status == TaskStatus::Running) co_return Out(fail("running tasks cannot be staged for a move"));
  const std::filesystem::path dir(b.destination_working_dir);
  if (!dir.is_absolute()) co_return Out(fail("destination working directory must be absolute"));
  std::error_code ec;
  // The error_code overload reports a path that cannot be read as a failed step instead of
  // throwing.
  const auto status = std::filesystem::status(dir, ec);
  if (ec) co_return Out(failf("failed to read {}: {}", b.destination_working_dir, ec.message()));
  if (!std::filesystem::is_directory(status)) co_return Out(fail("destination working directory is not a directory"));
  if (b.destination_project_id) {
    auto project = s->find_task_project(*b.destination_project_id);
    if (!project) co_return Out(failf("destination project {} not found", b.destination_project_id->to_string()));
    // A project with no node is refused in the same way as one that belongs to another node.
    if (!project->node_id || *project->node_id != *own)
      co_return Out(failf("destination project {} does not belong to the target node", b.destination_project_id->to_string()));
  }
  if (b.task.run_as_user)
    if (auto exists = check_run_as_user(*b.task.run_as_user); !exists) co_return Out(std::unexpected(std::move(exists.error())));
  auto journal = co_await load_task_move(s, op);
  if (!journal) co_return Out(std::unexpected(std::move(journal.error())));
  if (*journal) {
    const auto& j = **journal;
    // The same operation id must describe the same task and nodes, and this node must be the
    // target in it, before the saved progress may be used.
    if (j.role != Role::Target || j.bundle.task.id != b.task.id || j.bundle.source_node_id != b.source_node_id ||
        j.bundle.target_node_id != b.target_node_id)
      co_return Out(failf("task move operation {} conflicts with its target journal", op_text(op)));
    if (j.phase == Phase::Aborting || j.phase == Phase::Aborted)
      co_return Out(failf("task move operation {} is being aborted", op_text(op)));
    // The task is already live here. Staging again would overwrite it with a cancelled copy, so
    // the repeat succeeds without touching anything.
    if (j.phase == Phase::Activated || j.phase == Phase::Complete) co_return Out();
  } else if (s->get_task(b.task.id)) {
    // Without a journal, a task with this id did not come from this move, and staging would
    // overwrite it. With a Staged journal it is an earlier attempt's copy and may be replaced.
    co_return Out(failf("task {} already exists on the target node", b.task.id.to_string()));
  }
  // Saved before the rows: if a write below fails, the Staged journal remains, and through it an
  // abort can delete what was written or a retry can write it again.
  if (auto saved = co_await save_journal(s, b, Role::Target, Phase::Staged); !saved) co_return Out(std::unexpected(std::move(saved.error())));
  note_active_move(s, b.task.id, op);
  Task staged = parked(b.task);
  staged.node_id = *own;
  staged.project_id = b.destination_project_id;
  staged.working_dir = b.destination_working_dir;
  const auto* t = &staged;
  const auto* runs = &b.runs;
  // One queue step writes the task before its runs, since a run cannot be saved without its task.
  // The first error ends the step, and the task is put in memory only after all rows are saved.
  auto saved = co_await store_call(s, [t, runs](db::Database& db) -> Result<void> {
    if (auto r = db::save_task(db, *t); !r) return r;
    for (const auto& run : *runs)
      if (auto r = db::save_task_run(db, run); !r) return r;
    return {};
  });
  if (!saved) co_return Out(std::unexpected(std::move(saved.error())));
  s->insert_task(staged);
  co_return Out();
}

// The source's point of no return: once the journal says SourceCommitted, an abort is refused and
// the task is deleted here. The bundle stays in the journal and is returned to the caller.
asio::awaitable<Result<TaskMoveBundle>> commit_task_move_source(const SchedulerHandle& s, const Uuid& op) {
  using Out = Result<TaskMoveBundle>;
  auto journal = co_await load_task_move(s, op);
  if (!journal) co_return Out(std::unexpected(std::move(journal.error())));
  if (!*journal) co_return Out(failf("task move operation {} not found", op_text(op)));
  const auto j = std::move(**journal);
  if (j.role == Role::Target) co_return Out(failf("task move operation {} is not a source journal", op_text(op)));
  switch (j.phase) {
    case Phase::Prepared: {
      const std::optional<std::string> none;
      // The phase loaded above may be stale by now. An abort also starts by claiming Prepared, so
      // the claim decides between the two, and losing it means that nothing may be deleted.
      auto claimed = co_await claim_phase(s, op, Role::Source, Phase::Prepared, Phase::SourceCommitted, none);
      if (!claimed) co_return Out(std::unexpected(std::move(claimed.error())));
      if (!*claimed) co_return Out(failf("task move operation {} is being aborted and cannot commit", op_text(op)));
      break;
    }
    case Phase::Aborting:
    case Phase::Aborted: co_return Out(failf("task move operation {} is being aborted and cannot commit", op_text(op)));
    case Phase::SourceCommitted:
    // Already committed, so there is nothing to claim, but the deletion below still runs. That
    // lets a retry finish an attempt that failed after its claim.
    case Phase::Complete: break;
    default: co_return Out(failf("task move operation {} has invalid source phase {}", op_text(op), phase_name(j.phase)));
  }
  const Uuid task_id = j.bundle.task.id;
  s->remove_task(task_id);
  if (auto deleted = co_await delete_task_row(s, task_id); !deleted) co_return Out(std::unexpected(std::move(deleted.error())));
  // Reached only once the row is gone. A failed deletion returns above with the fence and the
  // active mark still set, ready for a retry.
  release_move_fence(s, task_id, op);
  s->task_removals.send(task_id);
  co_return Out(j.bundle);
}

// Target side: makes the task live. It is rebuilt from the journal's bundle and not from the
// staged copy, because that one is cancelled and has lost its original status. A retry that finds
// Activated goes on after the claim.
asio::awaitable<Result<Task>> activate_task_move_target(const SchedulerHandle& s, const Uuid& op) {
  using Out = Result<Task>;
  auto journal = co_await load_task_move(s, op);
  if (!journal) co_return Out(std::unexpected(std::move(journal.error())));
  if (!*journal) co_return Out(failf("task move operation {} not found", op_text(op)));
  const auto j = std::move(**journal);
  if (j.role == Role::Source) co_return Out(failf("task move operation {} is not a target journal", op_text(op)));
  if (j.phase == Phase::Aborting || j.phase == Phase::Aborted)
    co_return Out(failf("task move operation {} is being aborted and cannot activate", op_text(op)));
  const auto own = s->cluster_node();
  Task live = j.bundle.task;
  live.node_id = own;
  if (!live.failover_nodes.empty()) {
    // Counted from the bundle's epoch and not from the stored row, so a retry does not raise it
    // twice: a bundle with 4 gives 5 on each attempt.
    live.owner_epoch += 1;
    // A target missing from the failover list is put at its front: on node C, [A, B] becomes [C,
    // A, B]. If it is already listed, the order stays as it is.
    if (own && std::find(live.failover_nodes.begin(), live.failover_nodes.end(), *own) == live.failover_nodes.end())
      live.failover_nodes.insert(live.failover_nodes.begin(), *own);
  }
  live.project_id = j.bundle.destination_project_id;
  live.working_dir = j.bundle.destination_working_dir;
  live.session_id.reset();
  switch (j.phase) {
    case Phase::Staged: {
      const std::optional<std::string> none;
      // The counterpart of the source's claim. If an abort has claimed Staged first, this one is
      // lost and the task is not made live.
      auto claimed = co_await claim_phase(s, op, Role::Target, Phase::Staged, Phase::Activated, none);
      if (!claimed) co_return Out(std::unexpected(std::move(claimed.error())));
      if (!*claimed) co_return Out(failf("task move operation {} is being aborted and cannot activate", op_text(op)));
      break;
    }
    case Phase::Activated:
    case Phase::Complete: break;
    default: co_return Out(failf("task move operation {} has invalid target phase {}", op_text(op), phase_name(j.phase)));
  }
  // The row, then memory, then Complete. If a write fails on the way, a journal claimed above
  // stays at Activated, from which a retry repeats the remaining steps.
  if (auto saved = co_await save_task_row(s, live); !saved) co_return Out(std::unexpected(std::move(saved.error())));
  s->insert_task(live);
  const std::optional<std::string> none;
  if (auto done = co_await set_phase(s, op, Phase::Complete, none); !done) co_return Out(std::unexpected(std::move(done.error())));
  // The fence goes before the wake, so that the woken loop does not find the task still held by
  // its move.
  release_move_fence(s, live.id, op);
  s->publish_task_change(live);
  s->wake();
  co_return Out(s->with_resolved_run_as(live));
}

// Closes the source's journal; the task itself left this node at the commit. It relies on
// handle_move_task calling it only after the target has reported its task live. Repeating it sets
// Complete again.
asio::awaitable<Result<void>> finalize_task_move_source(const SchedulerHandle& s, const Uuid& op) {
  auto journal = co_await load_task_move(s, op);
  if (!journal) co_return Result<void>(std::unexpected(std::move(journal.error())));
  if (!*journal) co_return Result<void>(failf("task move operation {} not found", op_text(op)));
  if ((*journal)->role == Role::Target) co_return Result<void>(failf("task move operation {} is not a source journal", op_text(op)));
  const std::optional<std::string> none;
  co_return co_await set_phase(s, op, Phase::Complete, none);
}

// Undoes a move on whichever side this node plays: the source gets its task back from the bundle,
// the target deletes its staged copy. It returns the task id because an abort request carries only
// the operation id.
asio::awaitable<Result<Uuid>> abort_task_move(const SchedulerHandle& s, const Uuid& op, const std::string& reason) {
  using Out = Result<Uuid>;
  auto journal = co_await load_task_move(s, op);
  if (!journal) co_return Out(std::unexpected(std::move(journal.error())));
  if (!*journal) co_return Out(failf("task move operation {} not found", op_text(op)));
  const auto j = std::move(**journal);
  const Uuid task_id = j.bundle.task.id;
  auto fence = fence_task_for_move(s, task_id, op);
  if (!fence) co_return Out(std::unexpected(std::move(fence.error())));
  // The one phase from which this side can begin an abort. Past it, the source has given the task
  // up or the target has made it live.
  const Phase first = j.role == Role::Source ? Phase::Prepared : Phase::Staged;
  const std::optional<std::string> why = reason;
  // Repeating a finished abort succeeds, so a client can retry after only one of the two nodes had
  // confirmed.
  if (j.phase == Phase::Aborted) co_return Out(task_id);
  // Aborting is claimed before anything is undone, which shuts out a concurrent commit or
  // activation. If a later write fails, the journal stays at Aborting, and a repeat skips the
  // claim and carries on with the undoing.
  if (j.phase == first) {
    auto claimed = co_await claim_phase(s, op, j.role, first, Phase::Aborting, why);
    if (!claimed) co_return Out(std::unexpected(std::move(claimed.error())));
    if (!*claimed) co_return Out(failf("task move operation {} committed concurrently and cannot be aborted", op_text(op)));
  } else if (j.phase != Phase::Aborting) {
    co_return Out(failf("task move operation {} has committed and cannot be aborted", op_text(op)));
  }
  if (j.role == Role::Source) {
    // The bundle was taken before parking, so the task returns with the status it had then. Its
    // session is dropped.
    Task restored = j.bundle.task;
    restored.node_id = s->cluster_node();
    restored.session_id.reset();
    if (auto saved = co_await save_task_row(s, restored); !saved) co_return Out(std::unexpected(std::move(saved.error())));
    s->insert_task(restored);
    s->publish_task_change(restored);
    s->wake();
  } else {
    s->remove_task(task_id);
    if (auto deleted = co_await delete_task_row(s, task_id); !deleted) co_return Out(std::unexpected(std::move(deleted.error())));
  }
  // Written last, so the journal says Aborted only when the undoing has succeeded. Until then the
  // fence stays and the step can be repeated.
  if (auto done = co_await set_phase(s, op, Phase::Aborted, why); !done) co_return Out(std::unexpected(std::move(done.error())));
  release_move_fence(s, task_id, op);
  co_return Out(task_id);
}

namespace {

struct StepIds {
  Uuid operation_id;
  Uuid task_id;  // nil where the step names none
};
// Prepare names both ids itself and Stage has them in its bundle. The other four steps carry just
// the operation id.
StepIds step_ids(const wendro::TaskMoveStep& step) {
  return std::visit(
      [](const auto& v) -> StepIds {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, wendro::TaskMoveStep::Prepare>) return {v.operation_id, v.task_id};
        else if constexpr (std::is_same_v<T, wendro::TaskMoveStep::Stage>) return {v.bundle.operation_id, v.bundle.task.id};
        else return {v.operation_id, Uuid{}};
      },
      step.v);
}

ServerMessage step_result(const Uuid& op, Phase phase, std::optional<TaskMoveBundle> bundle = std::nullopt,
                          std::optional<Task> task = std::nullopt) {
  return ServerMessage::make(server_message::TaskMoveStepResult{op, phase, std::move(bundle), std::move(task)});
}

ServerMessage step_failed(const StepIds& ids, const Error& e, bool recoverable) {
  return ServerMessage::make(server_message::TaskMoveFailed{ids.operation_id, ids.task_id, e.message(), recoverable});
}

}  // namespace

// Runs one step on this node and turns its result into a reply. Failures here are marked
// recoverable, because the journal lets the same operation be tried again.
asio::awaitable<ServerMessage> handle_task_move_step(const SchedulerHandle& s, const wendro::TaskMoveStep& step) {
  const auto ids = step_ids(step);
  const auto& op = ids.operation_id;
  if (const auto* p = std::get_if<wendro::TaskMoveStep::Prepare>(&step.v)) {
    auto r = co_await prepare_task_move(s, *p);
    if (!r) co_return step_failed(ids, r.error(), true);
    co_return step_result(op, Phase::Prepared, std::move(*r));
  }
  if (const auto* st = std::get_if<wendro::TaskMoveStep::Stage>(&step.v)) {
    auto r = co_await stage_task_move(s, st->bundle);
    if (!r) co_return step_failed(ids, r.error(), true);
    co_return step_result(op, Phase::Staged);
  }
  if (std::holds_alternative<wendro::TaskMoveStep::CommitSource>(step.v)) {
    auto r = co_await commit_task_move_source(s, op);
    if (!r) co_return step_failed(ids, r.error(), true);
    co_return step_result(op, Phase::SourceCommitted, std::move(*r));
  }
  if (std::holds_alternative<wendro::TaskMoveStep::ActivateTarget>(step.v)) {
    auto r = co_await activate_task_move_target(s, op);
    if (!r) co_return step_failed(ids, r.error(), true);
    // Answers Complete and not Activated, since the activation step closes the target's journal
    // itself. The driver accepts either.
    co_return step_result(op, Phase::Complete, std::nullopt, std::move(*r));
  }
  if (std::holds_alternative<wendro::TaskMoveStep::FinalizeSource>(step.v)) {
    auto r = co_await finalize_task_move_source(s, op);
    if (!r) co_return step_failed(ids, r.error(), true);
    co_return step_result(op, Phase::Complete);
  }
  // The five other kinds have returned by now. A new kind of step needs its own branch above, or
  // std::get throws here.
  const auto& abort = std::get<wendro::TaskMoveStep::Abort>(step.v);
  auto r = co_await abort_task_move(s, op, abort.reason);
  if (!r) co_return step_failed(ids, r.error(), true);
  co_return ServerMessage::make(server_message::TaskMoveAborted{op, *r});
}

// Runs the step directly when `node` is this one; otherwise it forwards the step and takes the
// first reply. Without a cluster the failure is marked as not recoverable, since a retry alone
// would not change it.
asio::awaitable<ServerMessage> run_task_move_step(const TaskMoveRoute& route, const Uuid& node, wendro::TaskMoveStep step) {
  const auto ids = step_ids(step);
  const auto own = route.scheduler ? route.scheduler->cluster_node() : std::nullopt;
  if (!route.cluster || !own) co_return step_failed(ids, Error("task moves require a cluster"), false);
  if (node == *own) co_return co_await handle_task_move_step(route.scheduler, step);
  auto request = ClientMessage::make(client_message::TaskMoveStep{std::move(step)});
  auto replies = co_await server::forward_and_parse_reply(route.cluster.get(), std::move(request), node);
  // Callers do not expect this plain Error as a step's result, so they treat it as a failed step
  // and copy its text into their TaskMoveFailed.
  if (replies.empty()) co_return server::error_reply("task move step returned no response");
  co_return std::move(replies.front());
}

namespace {

// A failure built from a node's answer: its own text where it has one.
ServerMessage failed_from_reply(const Uuid& op, const Uuid& task_id, const ServerMessage& reply, bool recoverable) {
  std::string message;
  if (const auto* e = reply.get<server_message::Error>()) message = e->message;
  else if (const auto* f = reply.get<server_message::TaskMoveFailed>()) message = f->message;
  else message = "unexpected task move response: " + to_json(reply);
  return ServerMessage::make(server_message::TaskMoveFailed{op, task_id, std::move(message), recoverable});
}

// A node with no journal for the operation has nothing to undo, so its "not found" counts as
// confirmation. It is recognised by its text, so the message in abort_task_move has to keep those
// words.
bool is_abort_confirmed(const ServerMessage& reply) {
  if (reply.get<server_message::TaskMoveAborted>()) return true;
  const auto* f = reply.get<server_message::TaskMoveFailed>();
  return f && f->message.find("not found") != std::string::npos;
}

// The phases after which the driver goes on with the next step.
bool goes_on(const ServerMessage& reply, std::initializer_list<Phase> phases) {
  const auto* r = reply.get<server_message::TaskMoveStepResult>();
  return r && std::find(phases.begin(), phases.end(), r->phase) != phases.end();
}

// A step that did not go on: resumable unless the node said it is not.
ServerMessage stopped_at(const Uuid& op, const Uuid& task_id, const ServerMessage& reply) {
  const auto* f = reply.get<server_message::TaskMoveFailed>();
  // A reply without a flag of its own, such as a plain Error or a result in an unexpected phase,
  // counts as resumable.
  return failed_from_reply(op, task_id, reply, f ? f->recoverable : true);
}

}  // namespace

// Drives the whole move from the node that got the request: prepare at the source, stage at the
// target, commit at the source, activate at the target, finalize at the source. Each step waits
// for the one before it to be accepted. A stop on the way can be resumed by sending the request
// again with the same operation id, as the steps already done are recognised from the journals.
asio::awaitable<ServerMessage> handle_move_task(const TaskMoveRoute& route, const client_message::MoveTask& request) {
  const Uuid op = request.operation_id;
  const Uuid task_id = request.task_id;
  auto source = Uuid::parse(request.source_node_id);
  auto target = Uuid::parse(request.target_node_id);
  if (!source || !target)
    co_return ServerMessage::make(server_message::TaskMoveFailed{op, task_id, "invalid source or target node UUID", false});
  const wendro::TaskMoveStep prepare{wendro::TaskMoveStep::Prepare{op, task_id, *source, *target, request.destination_project_id,
                                                                   request.destination_working_dir}};
  auto prepared = co_await run_task_move_step(route, *source, prepare);
  const auto* packed = prepared.get<server_message::TaskMoveStepResult>();
  // The bundle is checked along with the phase because the Stage step is built from it.
  if (!packed || !packed->bundle || !goes_on(prepared, {Phase::Prepared, Phase::Complete}))
    co_return stopped_at(op, task_id, prepared);

  const wendro::TaskMoveStep stage{wendro::TaskMoveStep::Stage{*packed->bundle}};
  auto staged = co_await run_task_move_step(route, *target, stage);
  if (!goes_on(staged, {Phase::Staged, Phase::Complete})) {
    // The target refused: the source takes its task back, then the target forgets the move.
    auto refused = failed_from_reply(op, task_id, staged, false);
    const std::string refusal = refused.get<server_message::TaskMoveFailed>()->message;
    const wendro::TaskMoveStep abort{wendro::TaskMoveStep::Abort{op, "target refused staging: " + refusal}};
    auto at_source = co_await run_task_move_step(route, *source, abort);
    // The source must really confirm. "not found" is not enough here, since Prepare has just
    // reported a journal saved there.
    if (!at_source.get<server_message::TaskMoveAborted>()) {
      auto why = failed_from_reply(op, task_id, at_source, true);
      co_return ServerMessage::make(server_message::TaskMoveFailed{
          op, task_id, refusal + "; aborting on the source failed: " + why.get<server_message::TaskMoveFailed>()->message, true});
    }
    // A lost or unreadable reply also counts as a refusal, although the target may have staged the
    // task, so the target is told to abort too.
    auto at_target = co_await run_task_move_step(route, *target, abort);
    if (!is_abort_confirmed(at_target)) {
      auto why = failed_from_reply(op, task_id, at_target, true);
      co_return ServerMessage::make(server_message::TaskMoveFailed{
          op, task_id, refusal + "; aborting on the target failed: " + why.get<server_message::TaskMoveFailed>()->message, true});
    }
    co_return refused;
  }

  // The source gives the task up before the target makes it live, so the two nodes do not both
  // hold a live task. If the driver stops in between, neither does, until a retry activates it.
  // From here on failures are returned without an abort.
  const wendro::TaskMoveStep commit{wendro::TaskMoveStep::CommitSource{op}};
  auto committed = co_await run_task_move_step(route, *source, commit);
  if (!goes_on(committed, {Phase::SourceCommitted, Phase::Complete})) co_return stopped_at(op, task_id, committed);

  const wendro::TaskMoveStep activate{wendro::TaskMoveStep::ActivateTarget{op}};
  auto activated = co_await run_task_move_step(route, *target, activate);
  const auto* live = activated.get<server_message::TaskMoveStepResult>();
  // The task is required as well as the phase, because the final answer carries it.
  if (!live || !live->task || !goes_on(activated, {Phase::Activated, Phase::Complete}))
    co_return stopped_at(op, task_id, activated);
  Task moved = *live->task;

  const wendro::TaskMoveStep finalize{wendro::TaskMoveStep::FinalizeSource{op}};
  auto finalized = co_await run_task_move_step(route, *source, finalize);
  // By now the task is live on the target, and only the source's journal is left open. The failure
  // is still reported, so that a retry can close it.
  if (!goes_on(finalized, {Phase::Complete})) co_return stopped_at(op, task_id, finalized);
  scheduler_log().info("task moved", {kv("task_id", task_id.to_string()), kv("operation_id", op.to_string()),
                                      kv("source", source->to_string()), kv("target", target->to_string())});
  co_return ServerMessage::make(server_message::TaskMoved{op, std::move(moved)});
}

// The source is asked first, for two reasons: its answer supplies the task id, which the request
// lacks, and a source that has committed refuses. The target is then left alone, so its staged
// copy, by that time perhaps the only one, is not deleted.
asio::awaitable<ServerMessage> handle_abort_task_move(const TaskMoveRoute& route, const client_message::AbortTaskMove& request) {
  const Uuid op = request.operation_id;
  auto source = Uuid::parse(request.source_node_id);
  auto target = Uuid::parse(request.target_node_id);
  if (!source || !target)
    co_return ServerMessage::make(server_message::TaskMoveFailed{op, Uuid{}, "invalid source or target node UUID", false});
  const wendro::TaskMoveStep step{wendro::TaskMoveStep::Abort{op, "aborted explicitly by client"}};
  auto at_source = co_await run_task_move_step(route, *source, step);
  const auto* aborted = at_source.get<server_message::TaskMoveAborted>();
  if (!aborted) co_return failed_from_reply(op, Uuid{}, at_source, true);
  const Uuid task_id = aborted->task_id;
  auto at_target = co_await run_task_move_step(route, *target, step);
  // The move may have stopped before anything was staged, so a target that does not know the
  // operation also counts as aborted. On other failures the client can repeat the request: the
  // source confirms again and the target gets another try.
  if (is_abort_confirmed(at_target)) co_return ServerMessage::make(server_message::TaskMoveAborted{op, task_id});
  co_return failed_from_reply(op, task_id, at_target, true);
}

}  // namespace wendro::daemon::scheduler
