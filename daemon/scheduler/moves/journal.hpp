#pragma once
// The journal rows of task moves as the move steps read and write them (through the store
// queue, after every write queued before), and the move fences the steps hold. Shared by the
// step operations (daemon/scheduler/moves/steps.cpp, daemon/scheduler/moves/close_steps.cpp); nothing outside the scheduler uses it.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/db/teams/task_moves.hpp"
#include "daemon/scheduler/scheduler.hpp"
#include "protocol/task/task_move.hpp"

namespace wendro::daemon::scheduler::move_journal {

using Phase = wendro::TaskMovePhase;
using Role = db::TaskMoveRole;

inline constexpr std::string_view kNoStore = "durable task moves require the task database";

inline const char* phase_name(Phase p) {
  static constexpr const char* names[] = {"Prepared", "Staged", "Aborting", "SourceCommitted", "Activated", "Complete", "Aborted"};
  return names[static_cast<std::size_t>(p)];
}
inline db::TaskMovePhase to_db(Phase p) { return static_cast<db::TaskMovePhase>(static_cast<int>(p)); }
inline Phase from_db(db::TaskMovePhase p) { return static_cast<Phase>(static_cast<int>(p)); }

struct Journal {
  Role role = Role::Source;
  Phase phase = Phase::Prepared;
  TaskMoveBundle bundle;
  std::optional<std::string> last_error;
};

// The move fence of a task, held by one step. Released at the step's end unless the task's
// unfinished move is this operation: a prepared or staged task stays fenced until its move ends.
class MoveFenceGuard {
 public:
  MoveFenceGuard(SchedulerHandle s, Uuid task_id, Uuid operation_id)
      : s_(std::move(s)), task_id_(task_id), operation_id_(operation_id) {}
  MoveFenceGuard(MoveFenceGuard&& o) noexcept : s_(std::move(o.s_)), task_id_(o.task_id_), operation_id_(o.operation_id_) {}
  MoveFenceGuard& operator=(MoveFenceGuard&&) = delete;
  ~MoveFenceGuard();

 private:
  SchedulerHandle s_;
  Uuid task_id_, operation_id_;
};

boost::asio::awaitable<Result<std::optional<Journal>>> load_task_move(const SchedulerHandle& s, const Uuid& operation_id);
boost::asio::awaitable<Result<void>> save_journal(const SchedulerHandle& s, const TaskMoveBundle& bundle, Role role,
                                                  Phase phase);
boost::asio::awaitable<Result<bool>> claim_phase(const SchedulerHandle& s, const Uuid& operation_id, Role role,
                                                 Phase from, Phase to, const std::optional<std::string>& last_error);
boost::asio::awaitable<Result<void>> set_phase(const SchedulerHandle& s, const Uuid& operation_id, Phase phase,
                                               const std::optional<std::string>& last_error);
boost::asio::awaitable<Result<void>> save_task_row(const SchedulerHandle& s, const Task& task);
boost::asio::awaitable<Result<void>> delete_task_row(const SchedulerHandle& s, const Uuid& task_id);
Result<MoveFenceGuard> fence_task_for_move(const SchedulerHandle& s, const Uuid& task_id, const Uuid& operation_id);
// A step's hold on the task ends: its fence goes, unless the journal still shows this operation's
// move of the task unfinished, which keeps the task fenced until the move completes or aborts.
// A fence of a starting run or of another operation is left alone.
void release_task_move_claim(const SchedulerHandle& s, const Uuid& task_id, const Uuid& operation_id);
// The journal no longer holds the task (its move ended here, or the task left this node).
void release_move_fence(const SchedulerHandle& s, const Uuid& task_id, const Uuid& operation_id);
void note_active_move(const SchedulerHandle& s, const Uuid& task_id, const Uuid& operation_id);
Task parked(Task task);
std::string op_text(const Uuid& id);

// Runs one journal or row call on the store's thread, after every write queued before it.
template <class F>
boost::asio::awaitable<Result<void>> store_call(const SchedulerHandle& s, F call) {
  const auto& store = s->store();
  if (!store) co_return Result<void>(fail(std::string(kNoStore)));
  co_return co_await store->run(std::move(call));
}

}  // namespace wendro::daemon::scheduler::move_journal
