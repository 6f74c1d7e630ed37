/*
 * Turns a failed task run into a report and runs the loop that does so for each announced failure.
 * The listener waits on the failure channel and hands each task and run pair to
 * report_task_failure, which builds the title and body as Markdown text, posts them, and then
 * assigns the report if an agent carried the run. Posting must come first because the assignment
 * needs the id of the stored report. Errors travel back to the listener, which logs them and goes
 * on with the next pair.
 */
#include "daemon/reports/task_failure_reports.hpp"

#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "daemon/reports/requests.hpp"
#include "daemon/server/ws/broadcast_wait.hpp"

namespace wendro::daemon::reports {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kOutputTailBytes = 4096;

const Log& log() {
  static const Log l("wendro_daemon");
  return l;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The output without trailing white space, its last 4096 bytes starting on a character, with
// every "```" turned into "'''" so it cannot close the block it is shown in.
std::string output_block(std::string_view output) {
  while (!output.empty() && is_space(output.back())) output.remove_suffix(1);
  if (output.size() > kOutputTailBytes) {
    // An output of 5000 bytes gives a cut at 904. If byte 904 lies inside a UTF-8 character, the
    // cut moves forward to the next one, so the tail can be a few bytes shorter than the limit but
    // not longer.
    std::size_t cut = output.size() - kOutputTailBytes;
    while (cut < output.size() && is_continuation(output[cut])) ++cut;
    output.remove_prefix(cut);
  }
  std::string out;
  out.reserve(output.size());
  // Three backticks are taken as a unit: a run of four becomes three quotes and one backtick, so
  // no run of three is left. The length does not change, which is why the reserved size fits.
  for (std::size_t i = 0; i < output.size();) {
    if (output.compare(i, 3, "```") == 0) {
      out += "'''";
      i += 3;
    } else {
      out += output[i++];
    }
  }
  return out;
}

}  // namespace

std::string task_failure_title(const Task& task, const TaskRun& run) {
  const std::string name = task.name ? *task.name : std::string("Task");
  return run.status == TaskRunStatus::TimedOut ? name + " timed out" : name + " failed";
}

std::string task_failure_body(const TaskRun& run) {
  std::string body;
  // The first reason that applies wins, so a timed-out run that has an exit code shows the code
  // here, and the time-out appears in the title.
  if (run.exit_code) body = fmt::format("Exit code **{}**", *run.exit_code);
  else if (run.status == TaskRunStatus::TimedOut) body = "Killed after exceeding its timeout";
  else if (run.agent_id) body = "The agent's turn failed";
  else body = "The run did not start";
  if (run.attempt > 1) body += fmt::format(", attempt {}", run.attempt);
  if (run.finished_at) {
    const auto& a = run.started_at;
    const auto& b = *run.finished_at;
    // Whole seconds, truncated toward zero.
    const std::int64_t nanos = (b.seconds() - a.seconds()) * 1'000'000'000 +
                               (static_cast<std::int64_t>(b.nanos()) - static_cast<std::int64_t>(a.nanos()));
    // A run of 2.9 seconds shows as 2s. A finish before the start, as after a clock change, shows
    // as 0s instead of a negative time.
    body += fmt::format(", ran {}s", nanos > 0 ? nanos / 1'000'000'000 : 0);
  }
  body += ".\n";
  if (run.output) {
    // Output made up of white space alone would be trimmed to nothing, so it gets no block at all.
    const bool has_text = std::any_of(run.output->begin(), run.output->end(), [](char c) { return !is_space(c); });
    if (has_text) body += "\n```text\n" + output_block(*run.output) + "\n```\n";
  }
  return body;
}

asio::awaitable<Result<Report>> report_task_failure(const std::shared_ptr<ReportStore>& store, const Task& task,
                                                    const TaskRun& run) {
  client_message::PostReport fields{.title = task_failure_title(task, run),
                                    .body = task_failure_body(run),
                                    .level = ReportLevel::Error,
                                    .task_id = task.id,
                                    .run_id = run.id,
                                    .session_id = run.session_id,
                                    .project_id = task.project_id,
                                    .tags = {},
                                    .agent = std::nullopt};
  // The failure is the task's account's to read, as the task and its runs are.
  std::optional<std::string> account = task.resolved_run_as ? task.resolved_run_as->user : task.run_as_user;
  auto posted = co_await post_report(store, std::move(fields), ReportSource::System, std::move(account));
  // Without an agent the post is the whole job, and a failed post leaves no report to assign, so
  // both end here with the post's own result.
  if (!posted || !run.agent_id) co_return posted;
  ReportStore::StateChange change;
  change.agent_id = run.agent_id;
  const Uuid id = posted->id;
  co_return co_await store->apply_report_state(id, std::move(change));
}

asio::awaitable<void> task_failure_listener(TaskFailures::Receiver receiver, std::shared_ptr<ReportStore> store) {
  using Kind = TaskFailures::Received::Kind;
  server::BroadcastWaiter<std::pair<Task, TaskRun>> waiter(std::make_shared<TaskFailures::Receiver>(std::move(receiver)),
                                                           server::WaitStop{});
  for (;;) {
    auto got = co_await waiter.next();
    if (!got || got->kind == Kind::closed) co_return;
    if (got->kind == Kind::lagged) {
      log().warn("task failure listener lagged; some failure reports lost", {kv("skipped", got->skipped)});
      // A lag ends nothing: the loop goes on with the next pair the receiver delivers.
      continue;
    }
    if (got->kind != Kind::message) continue;
    // Both names refer into got, which lives in this coroutine's frame until the iteration ends,
    // so they stay valid across the wait below.
    const auto& [task, run] = *got->message;
    auto reported = co_await report_task_failure(store, task, run);
    if (!reported)
      log().warn("failed to post task failure report", {kv("task_id", task.id.to_string()), kv("error", reported.error().to_string())});
  }
}

}  // namespace wendro::daemon::reports
