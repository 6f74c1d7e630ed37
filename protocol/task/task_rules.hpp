#pragma once
// Rules about tasks that the scheduler and the task requests share: schedule and run-as
// checks, the account a run uses, pausing and resuming, a run's environment, the shell
// command of a shell task, how much output a run keeps, and the guard against overlapping runs.
// Check failures are texts for the client; nothing here logs.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/project/project.hpp"
#include "protocol/task/task.hpp"
#include "util/error.hpp"
#include "util/timestamp.hpp"

namespace wendro {

inline constexpr std::size_t kTaskOutputLimit = 65536;  // bytes of a run's output kept
inline constexpr std::size_t kRunAsUserMaxChars = 256;
inline constexpr std::string_view kCronHint =
    "use six fields with seconds first (sec min hour day-of-month month day-of-week), e.g. '0 0 2 * * *'";

Result<void> parse_schedule(const TaskSchedule& schedule);
// When the schedule next fires: a one-shot at `from`, an interval `from` plus its seconds, a
// cron expression at its first second after `now`. None when a cron expression does not
// parse or never fires again, or an interval runs past the range of times.
std::optional<Timestamp> next_run_after(const TaskSchedule& schedule, Timestamp from, Timestamp now);

// The trimmed account, none for an absent or blank one.
Result<std::optional<std::string>> validate_run_as_user(const std::optional<std::string>& user);
// Whether the account exists among this machine's accounts (ASCII case ignored).
Result<void> check_run_as_user(std::string_view user);
// The same against a given account list and host name (none: "this node").
Result<void> check_run_as_user(std::string_view user, const std::vector<std::string>& accounts,
                               const std::optional<std::string>& host_name);

Result<void> check_pause_until(const TaskPauseChange& change, Timestamp now);
// A resume also moves a pending task's next run that fell due during the pause to the
// schedule's next time, so the missed runs are not made up.
void apply_pause_change(Task& task, const TaskPauseChange& change, Timestamp now);

// Which account a run uses: the task's own, the project's entry for this node (or for "*"),
// the node's default, or the daemon's own.
ResolvedRunAs resolve_named_value(const std::optional<std::string>& task_user, const Project* project,
                                  const std::optional<std::string>& node_key,
                                  const std::optional<std::string>& node_default);

// The task's own variables with the task, run and project ids set over them.
std::map<std::string, std::string> task_run_env(const Task& task, const Uuid& run_id);

struct ShellCommand {
  std::string program;
  std::vector<std::string> arguments;
  bool operator==(const ShellCommand&) const = default;
};
// The system shell running the command line.
ShellCommand shell_command_for(std::string_view command_line);

// At most the last kTaskOutputLimit bytes, starting on a character boundary.
std::string tail_output(std::string_view text);
inline std::string output_tail(std::string_view text) { return tail_output(text); }

// The keys of the task runs in progress; a guard holds its key until it is dropped.
struct InFlightRuns {
  std::mutex mutex;
  std::set<std::string> keys;
};

class InFlightGuard {
 public:
  // None when the key is already in flight.
  static std::optional<InFlightGuard> claim(std::shared_ptr<InFlightRuns> runs, std::string key);
  InFlightGuard(InFlightGuard&& other) noexcept = default;
  InFlightGuard& operator=(InFlightGuard&&) = delete;
  ~InFlightGuard();

 private:
  InFlightGuard(std::shared_ptr<InFlightRuns> runs, std::string key) : runs_(std::move(runs)), key_(std::move(key)) {}
  std::shared_ptr<InFlightRuns> runs_;
  std::string key_;
};

}  // namespace wendro
