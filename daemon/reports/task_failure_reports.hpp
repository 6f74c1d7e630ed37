#pragma once
// Reports of scheduled task runs that failed for good: the scheduler announces each one as a
// (task, run) pair on its run-finished channel, and one listener per daemon turns every pair
// into a system report at level error, handed to the run's agent when an agent carried it.

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/core/broadcast.hpp"
#include "daemon/db/engine/database.hpp"
#include "daemon/reports/store.hpp"
#include "protocol/report/report.hpp"
#include "protocol/task/task.hpp"
#include "protocol/task/task_run.hpp"
#include "util/error.hpp"

namespace wendro::daemon::reports {

// "{name} timed out" for a timed-out run, "{name} failed" otherwise; "Task" for a task without a name.
std::string task_failure_title(const Task& task, const TaskRun& run);
// The first line says why (exit code, time-out, agent turn, no start), the attempt and the run
// time; then the last 4096 bytes of the output in a fenced text block, its own fences defused.
std::string task_failure_body(const TaskRun& run);

// Posts the report (source system) and, for an agent's run, assigns it to that agent. The error
// is the post's, or the assignment's (the report then stays posted without its agent).
boost::asio::awaitable<Result<Report>> report_task_failure(const std::shared_ptr<ReportStore>& store, const Task& task,
                                                           const TaskRun& run);

using TaskFailures = Broadcast<std::pair<Task, TaskRun>>;
// One failure after the other until the channel closes. A failed post is logged and not
// retried; a lag is logged with the number of failures lost.
boost::asio::awaitable<void> task_failure_listener(TaskFailures::Receiver receiver, std::shared_ptr<ReportStore> store);
inline constexpr auto& run_task_failure_reports = task_failure_listener;

}  // namespace wendro::daemon::reports
