#include "daemon/scheduler/moves/journal.hpp"

#include "daemon/db/teams/tasks.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::daemon::scheduler::move_journal {

namespace asio = boost::asio;

asio::awaitable<Result<std::optional<Journal>>> load_task_move(const SchedulerHandle& s, const Uuid& operation_id) {
  using Out = Result<std::optional<Journal>>;
  const auto& store = s->store();
  if (!store) co_return Out(fail(std::string(kNoStore)));
  const std::string op = operation_id.to_string();
  const auto* op_ptr = &op;
  auto row = co_await store->run([op_ptr](db::Database& db) { return db::load_task_move(db, *op_ptr); });
  if (!row) co_return Out(std::unexpected(std::move(row.error())));
  if (!*row) co_return Out(std::nullopt);
  auto bundle = rec::read<TaskMoveBundle>((*row)->bundle);
  if (!bundle) co_return Out(std::unexpected(std::move(bundle.error()).context("unreadable task move bundle")));
  co_return Out(Journal{.role = (*row)->role, .phase = from_db((*row)->phase), .bundle = std::move(*bundle),
                        .last_error = (*row)->last_error});
}


asio::awaitable<Result<void>> save_journal(const SchedulerHandle& s, const TaskMoveBundle& bundle, Role role, Phase phase) {
  const auto value = rec::to_value(bundle);
  const auto* v = &value;
  const auto p = to_db(phase);
  co_return co_await store_call(s, [v, role, p](db::Database& db) { return db::save_task_move(db, *v, role, p, std::nullopt); });
}

asio::awaitable<Result<bool>> claim_phase(const SchedulerHandle& s, const Uuid& operation_id, Role role, Phase from, Phase to,
                                          const std::optional<std::string>& last_error) {
  const std::string op = operation_id.to_string();
  const auto* op_ptr = &op;
  const auto* err = &last_error;
  const auto f = to_db(from), t = to_db(to);
  co_return co_await s->store()->run(
      [op_ptr, err, role, f, t](db::Database& db) { return db::claim_task_move_phase(db, *op_ptr, role, {f}, t, *err); });
}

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
    std::lock_guard lock(s->fences_mutex);
    if (auto active = s->active_moves.find(task_id); active != s->active_moves.end() && active->second == operation_id)
      s->active_moves.erase(active);
  }
  clear_move_fence(*s, task_id, operation_id);
}

void note_active_move(const SchedulerHandle& s, const Uuid& task_id, const Uuid& operation_id) {
  std::lock_guard lock(s->fences_mutex);
  s->active_moves[task_id] = operation_id;
}

Task parked(Task task) {
  task.status = TaskStatus::Cancelled;
  task.session_id.reset();
  return task;
}

std::string op_text(const Uuid& id) { return id.to_string(); }

void release_task_move_claim(const SchedulerHandle& s, const Uuid& task_id, const Uuid& operation_id) {
  {
    // The journal's unfinished moves, as this node wrote them (and read them back at start).
    std::lock_guard lock(s->fences_mutex);
    if (auto active = s->active_moves.find(task_id); active != s->active_moves.end() && active->second == operation_id)
      return;
  }
  clear_move_fence(*s, task_id, operation_id);
}

MoveFenceGuard::~MoveFenceGuard() {
  if (s_) release_task_move_claim(s_, task_id_, operation_id_);
}

}  // namespace wendro::daemon::scheduler::move_journal
