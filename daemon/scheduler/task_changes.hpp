#pragma once
// Task edits in the node's change history: the task before the change and, where there is one,
// after it.

#include <optional>

#include "daemon/db/engine/database.hpp"
#include "protocol/node/change_history.hpp"
#include "protocol/task/task.hpp"

namespace wendro::daemon::scheduler {

// Nothing is recorded without a task before the change or without a store; a failure is
// logged there and never reaches the caller.
void record_task_change(db::Database* db, ChangeAction action, const std::optional<Task>& before,
                        const std::optional<Task>& after);

}  // namespace wendro::daemon::scheduler
