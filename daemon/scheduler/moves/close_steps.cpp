// The closing steps of a task move as this node runs them, over its journal rows: commit at
// the source, activate at the target, finalize at the source, or abort.
#include "daemon/scheduler/moves/moves.hpp"

#include "daemon/db/teams/task_moves.hpp"
#include "daemon/db/teams/tasks.hpp"
#include "daemon/scheduler/log.hpp"
#include "daemon/scheduler/moves/journal.hpp"
#include "protocol/task/task_rules.hpp"

namespace wendro::daemon::scheduler {

namespace asio = boost::asio;
using namespace move_journal;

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
      auto claimed = co_await claim_phase(s, op, Role::Source, Phase::Prepared, Phase::SourceCommitted, none);
      if (!claimed) co_return Out(std::unexpected(std::move(claimed.error())));
      if (!*claimed) co_return Out(failf("task move operation {} is being aborted and cannot commit", op_text(op)));
      break;
    }
    case Phase::Aborting:
    case Phase::Aborted: co_return Out(failf("task move operation {} is being aborted and cannot commit", op_text(op)));
    case Phase::SourceCommitted:
    case Phase::Complete: break;
    default: co_return Out(failf("task move operation {} has invalid source phase {}", op_text(op), phase_name(j.phase)));
  }
  const Uuid task_id = j.bundle.task.id;
  s->remove_task(task_id);
  if (auto deleted = co_await delete_task_row(s, task_id); !deleted) co_return Out(std::unexpected(std::move(deleted.error())));
  release_move_fence(s, task_id, op);
  s->task_removals.send(task_id);
  co_return Out(j.bundle);
}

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
    live.owner_epoch += 1;
    if (own && std::find(live.failover_nodes.begin(), live.failover_nodes.end(), *own) == live.failover_nodes.end())
      live.failover_nodes.insert(live.failover_nodes.begin(), *own);
  }
  live.project_id = j.bundle.destination_project_id;
  live.working_dir = j.bundle.destination_working_dir;
  live.session_id.reset();
  switch (j.phase) {
    case Phase::Staged: {
      const std::optional<std::string> none;
      auto claimed = co_await claim_phase(s, op, Role::Target, Phase::Staged, Phase::Activated, none);
      if (!claimed) co_return Out(std::unexpected(std::move(claimed.error())));
      if (!*claimed) co_return Out(failf("task move operation {} is being aborted and cannot activate", op_text(op)));
      break;
    }
    case Phase::Activated:
    case Phase::Complete: break;
    default: co_return Out(failf("task move operation {} has invalid target phase {}", op_text(op), phase_name(j.phase)));
  }
  if (auto saved = co_await save_task_row(s, live); !saved) co_return Out(std::unexpected(std::move(saved.error())));
  s->insert_task(live);
  const std::optional<std::string> none;
  if (auto done = co_await set_phase(s, op, Phase::Complete, none); !done) co_return Out(std::unexpected(std::move(done.error())));
  release_move_fence(s, live.id, op);
  s->publish_task_change(live);
  s->wake();
  co_return Out(s->with_resolved_run_as(live));
}

asio::awaitable<Result<void>> finalize_task_move_source(const SchedulerHandle& s, const Uuid& op) {
  auto journal = co_await load_task_move(s, op);
  if (!journal) co_return Result<void>(std::unexpected(std::move(journal.error())));
  if (!*journal) co_return Result<void>(failf("task move operation {} not found", op_text(op)));
  if ((*journal)->role == Role::Target) co_return Result<void>(failf("task move operation {} is not a source journal", op_text(op)));
  const std::optional<std::string> none;
  co_return co_await set_phase(s, op, Phase::Complete, none);
}

asio::awaitable<Result<Uuid>> abort_task_move(const SchedulerHandle& s, const Uuid& op, const std::string& reason) {
  using Out = Result<Uuid>;
  auto journal = co_await load_task_move(s, op);
  if (!journal) co_return Out(std::unexpected(std::move(journal.error())));
  if (!*journal) co_return Out(failf("task move operation {} not found", op_text(op)));
  const auto j = std::move(**journal);
  const Uuid task_id = j.bundle.task.id;
  auto fence = fence_task_for_move(s, task_id, op);
  if (!fence) co_return Out(std::unexpected(std::move(fence.error())));
  const Phase first = j.role == Role::Source ? Phase::Prepared : Phase::Staged;
  const std::optional<std::string> why = reason;
  if (j.phase == Phase::Aborted) co_return Out(task_id);
  if (j.phase == first) {
    auto claimed = co_await claim_phase(s, op, j.role, first, Phase::Aborting, why);
    if (!claimed) co_return Out(std::unexpected(std::move(claimed.error())));
    if (!*claimed) co_return Out(failf("task move operation {} committed concurrently and cannot be aborted", op_text(op)));
  } else if (j.phase != Phase::Aborting) {
    co_return Out(failf("task move operation {} has committed and cannot be aborted", op_text(op)));
  }
  if (j.role == Role::Source) {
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
  if (auto done = co_await set_phase(s, op, Phase::Aborted, why); !done) co_return Out(std::unexpected(std::move(done.error())));
  release_move_fence(s, task_id, op);
  co_return Out(task_id);
}

}  // namespace wendro::daemon::scheduler
