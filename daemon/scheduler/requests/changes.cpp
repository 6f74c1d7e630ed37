#include "daemon/scheduler/requests/changes.hpp"

#include "daemon/change_history/record_change.hpp"
#include "daemon/scheduler/scheduler.hpp"

namespace wendro::daemon::scheduler {

void record_task_change(db::Database* db, ChangeAction action, const std::optional<Task>& before,
                        const std::optional<Task>& after) {
  if (!before || !db) return;
  const std::string id = before->id.to_string();
  const auto word = rec::to_json(action);  // "\"updated\""
  const change_history::ChangeNote note{.kind = ChangeKind::Task,
                                        .action = action,
                                        .target_id = id,
                                        .target_name = before->name.value_or(id),
                                        .actor = "user",
                                        .summary = word.size() >= 2 ? word.substr(1, word.size() - 2) : word};
  change_history::record_change_history(db, note, &*before, after ? &*after : nullptr);
}

boost::asio::awaitable<void> note_task_change(const SchedulerHandle& s, ChangeAction action, const std::optional<Task>& before,
                                              const std::optional<Task>& after) {
  const auto& store = s->store();
  if (!store || !before) co_return;
  const auto* b = &before;
  const auto* a = &after;
  (void)co_await store->run([action, b, a](db::Database& db) {
    record_task_change(&db, action, *b, *a);
    return 0;
  });
}

}  // namespace wendro::daemon::scheduler
