/*
 * Turns a task edit into a change-history note attributed to "user", named after the task as it
 * was before the edit; without a task after it, a null pointer is passed on.
 */
#include "daemon/scheduler/task_changes.hpp"

#include "daemon/change_history/record_change.hpp"

namespace wendro::daemon::scheduler {

void record_task_change(db::Database* db, ChangeAction action, const std::optional<Task>& before,
                        const std::optional<Task>& after) {
  if (!before || !db) return;
  const std::string id = before->id.to_string();
  // The summary drops the JSON quotes: the nine characters of "updated" with its quotes become
  // substr(1, 7), the bare word.
  const auto word = rec::to_json(action);  // "\"updated\""
  const change_history::ChangeNote note{.kind = ChangeKind::Task,
                                        .action = action,
                                        .target_id = id,
                                        .target_name = before->name.value_or(id),
                                        .actor = "user",
                                        .summary = word.size() >= 2 ? word.substr(1, word.size() - 2) : word};
  change_history::record_change_history(db, note, &*before, after ? &*after : nullptr);
}

}  // namespace wendro::daemon::scheduler
