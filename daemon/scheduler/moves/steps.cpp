// The opening steps of a task move as this node runs them, over its journal rows: prepare
// (source) and stage (target); daemon/scheduler/moves/close_steps.cpp holds the four that end it.
#include "daemon/scheduler/moves/moves.hpp"

#include "daemon/db/teams/task_moves.hpp"
#include "daemon/db/teams/tasks.hpp"
#include "daemon/scheduler/log.hpp"
#include "daemon/scheduler/moves/journal.hpp"
#include "protocol/task/task_rules.hpp"

namespace wendro::daemon::scheduler {

namespace asio = boost::asio;
using namespace move_journal;

asio::awaitable<Result<TaskMoveBundle>> prepare_task_move(const SchedulerHandle& s, const wendro::TaskMoveStep::Prepare& p) {
  using Out = Result<TaskMoveBundle>;
  auto fence = fence_task_for_move(s, p.task_id, p.operation_id);
  if (!fence) co_return Out(std::unexpected(std::move(fence.error())));
  auto journal = co_await load_task_move(s, p.operation_id);
  if (!journal) co_return Out(std::unexpected(std::move(journal.error())));
  if (*journal) {
    const auto& j = **journal;
    if (j.role == Role::Target) co_return Out(failf("task move operation {} belongs to the target node", op_text(p.operation_id)));
    const auto& b = j.bundle;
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
    const Task again = parked(*task);
    s->insert_task(again);
    if (auto saved = co_await save_task_row(s, again); !saved) co_return Out(std::unexpected(std::move(saved.error())));
    co_return Out(b);
  }

  {
    const std::string id = p.task_id.to_string();
    const auto* id_ptr = &id;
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
  if (task->status == TaskStatus::Running) co_return Out(failf("task {} is running and cannot be moved", p.task_id.to_string()));
  const Uuid task_id = p.task_id;
  auto runs = co_await s->store()->run([task_id](db::Database& db) { return db::load_task_runs(db, task_id); });
  if (!runs) co_return Out(std::unexpected(std::move(runs.error())));
  TaskMoveBundle bundle{.operation_id = p.operation_id,
                        .source_node_id = p.source_node_id,
                        .target_node_id = p.target_node_id,
                        .destination_project_id = p.destination_project_id,
                        .destination_working_dir = p.destination_working_dir,
                        .task = *task,
                        .runs = std::move(*runs)};
  if (auto saved = co_await save_journal(s, bundle, Role::Source, Phase::Prepared); !saved)
    co_return Out(std::unexpected(std::move(saved.error())));
  note_active_move(s, p.task_id, p.operation_id);
  const Task park = parked(*task);
  s->insert_task(park);
  if (auto saved = co_await save_task_row(s, park); !saved) {
    s->insert_task(*task);
    co_return Out(std::unexpected(std::move(saved.error())));
  }
  co_return Out(std::move(bundle));
}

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
  const auto status = std::filesystem::status(dir, ec);
  if (ec) co_return Out(failf("failed to read {}: {}", b.destination_working_dir, ec.message()));
  if (!std::filesystem::is_directory(status)) co_return Out(fail("destination working directory is not a directory"));
  if (b.destination_project_id) {
    auto project = s->find_task_project(*b.destination_project_id);
    if (!project) co_return Out(failf("destination project {} not found", b.destination_project_id->to_string()));
    if (!project->node_id || *project->node_id != *own)
      co_return Out(failf("destination project {} does not belong to the target node", b.destination_project_id->to_string()));
  }
  if (b.task.run_as_user)
    if (auto exists = check_run_as_user(*b.task.run_as_user); !exists) co_return Out(std::unexpected(std::move(exists.error())));
  auto journal = co_await load_task_move(s, op);
  if (!journal) co_return Out(std::unexpected(std::move(journal.error())));
  if (*journal) {
    const auto& j = **journal;
    if (j.role != Role::Target || j.bundle.task.id != b.task.id || j.bundle.source_node_id != b.source_node_id ||
        j.bundle.target_node_id != b.target_node_id)
      co_return Out(failf("task move operation {} conflicts with its target journal", op_text(op)));
    if (j.phase == Phase::Aborting || j.phase == Phase::Aborted)
      co_return Out(failf("task move operation {} is being aborted", op_text(op)));
    if (j.phase == Phase::Activated || j.phase == Phase::Complete) co_return Out();
  } else if (s->get_task(b.task.id)) {
    co_return Out(failf("task {} already exists on the target node", b.task.id.to_string()));
  }
  if (auto saved = co_await save_journal(s, b, Role::Target, Phase::Staged); !saved) co_return Out(std::unexpected(std::move(saved.error())));
  note_active_move(s, b.task.id, op);
  Task staged = parked(b.task);
  staged.node_id = *own;
  staged.project_id = b.destination_project_id;
  staged.working_dir = b.destination_working_dir;
  const auto* t = &staged;
  const auto* runs = &b.runs;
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

}  // namespace wendro::daemon::scheduler
