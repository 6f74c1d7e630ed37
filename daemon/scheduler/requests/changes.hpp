#pragma once
// Task edits in the node's change history: the task before the change and, where there is one,
// after it.

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "daemon/db/engine/database.hpp"
#include "protocol/node/change_history.hpp"
#include "protocol/task/task.hpp"

namespace wendro::daemon::scheduler {

// Nothing is recorded without a task before the change or without a store; a failure is
// logged there and never reaches the caller.
void record_task_change(db::Database* db, ChangeAction action, const std::optional<Task>& before,
                        const std::optional<Task>& after);

class Scheduler;
using SchedulerHandle = std::shared_ptr<Scheduler>;

// The same through the scheduler's store queue, written behind the task's own rows.
boost::asio::awaitable<void> note_task_change(const SchedulerHandle& s, ChangeAction action, const std::optional<Task>& before,
                                              const std::optional<Task>& after);

}  // namespace wendro::daemon::scheduler
