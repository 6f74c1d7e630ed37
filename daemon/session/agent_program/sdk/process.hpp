#pragma once
// An agent program driven in SDK mode: a child of the daemon with all three standard streams
// piped, exchanging one JSON value per line. `spawn_sdk_process` builds the provider's command
// line and environment, starts the child and three tasks on a strand of the daemon's loop that
// serve it: the standard-output reader (lines become session output unchanged; conversation id
// and permission prompts are kept current), the standard-error reader (lines become
// {"type":"stderr","data":…} records) and the exit watch (the child's pidfd raced against the
// kill signal; the kill and the reap go to the blocking pool; the exit code is reported once).
// A claude program's parsed lines also go to the event tap the request names, which the exit
// watch ends once the program is gone. No thread is started for a program.
//
// Output lines are bounded: a line longer than kMaxAgentLine is dropped and a stderr record
// says so, and bytes that are not UTF-8 are replaced, so that one bad line never stops the
// reader (a reader that stopped would leave the agent blocked on a full pipe).
//
// The environment given to the child is never logged.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/session/agent_program/sdk/event_tap.hpp"
#include "daemon/session/output/stream.hpp"
#include "daemon/session/agent_program/sdk/permissions.hpp"
#include "daemon/session/session.hpp"
#include "protocol/agent/providers/provider.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"
#include "util/platform/unique_fd.hpp"

namespace wendro::daemon::session {

inline constexpr std::size_t kMaxAgentLine = std::size_t{4} << 20;
inline constexpr auto kStdinFailurePause = std::chrono::milliseconds(200);
// How long one line may wait for an agent that does not read its input.
inline constexpr auto kStdinWriteLimit = std::chrono::seconds(30);
inline constexpr std::string_view kStdinClosed = "SDK process stdin closed";
// How long a stop waits for the process to be gone.
inline constexpr auto kStopWait = std::chrono::milliseconds(5000);

// The most recent non-blank standard-error line of the child.
struct LastStderr {
  std::mutex mutex;
  std::optional<std::string> line;
};

// The child's standard input: whole lines are written under the mutex, so lines of different
// writers never interleave. An invalid descriptor means the input was closed.
struct SdkStdinWriter {
  std::mutex mutex;
  platform::UniqueFd fd;
  std::shared_ptr<LastStderr> last_stderr = std::make_shared<LastStderr>();
};

// The one-shot exit report: the exit code when the end was observed.
using ExitReport = std::optional<std::int32_t>;

// Where a back end's report goes: the back end's watcher calls `set_value` once; the session's
// side takes a future (`get_future`) or names a receiver through a `Receiver` it kept. Dropped
// without a report, the future is broken and no receiver is called.
class ExitCompletion {
  struct State {
    std::mutex mutex;
    std::optional<ExitReport> report;  // a report that came before any receiver
    std::function<void(ExitReport)> receiver;
  };

 public:
  ExitCompletion() : state_(std::make_shared<State>()) {}
  // The future gets the code, then the receiver, on the calling thread (which may block: the
  // back ends call it from a thread or from the blocking pool).
  void set_value(ExitReport code);
  std::future<ExitReport> get_future() { return promise_.get_future(); }

  class Receiver {
   public:
    // Keeps `receiver` for the report. When the report came first, the receiver is not kept
    // and the report is handed back instead (the caller acts on it itself).
    std::optional<ExitReport> on_report(std::function<void(ExitReport)> receiver);

   private:
    friend class ExitCompletion;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };
  Receiver receiver() const { return Receiver(state_); }

 private:
  std::shared_ptr<State> state_;
  std::promise<ExitReport> promise_;
};

class SdkProcess final : public AgentBackend {
 public:
  SdkProcess(AgentProvider provider, std::shared_ptr<SdkStdinWriter> stdin_writer,
             std::shared_ptr<PendingPermissions> permissions, std::shared_ptr<std::atomic<bool>> exited, platform::UniqueFd kill);
  // Dropping the process kills the child.
  ~SdkProcess() override;
  // Sends the kill signal; the exit watcher ends the child's process group.
  void close() override;

  AgentProvider provider() const { return provider_; }
  bool exited() const { return exited_->load(); }
  // Waits at most `limit` for the exit watcher to have seen the end (and the readers done).
  bool wait_exited(std::chrono::milliseconds limit) const;
  const std::shared_ptr<SdkStdinWriter>& stdin_writer() const { return stdin_; }
  const std::shared_ptr<PendingPermissions>& permissions() const { return permissions_; }
  std::shared_ptr<const std::atomic<bool>> exited_flag() const { return exited_; }
  // Whether a turn is under way: raised when a prompt is written, lowered by the program's
  // end-of-turn line. A claude program waits between turns; the others end with their turn.
  bool in_turn() const { return turn_open_->load(); }
  void turn_started() { turn_open_->store(true); }
  // The flag the output reader lowers; set once, at the spawn.
  void share_turn_flag(std::shared_ptr<std::atomic<bool>> flag) { turn_open_ = std::move(flag); }

 private:
  std::shared_ptr<std::atomic<bool>> turn_open_ = std::make_shared<std::atomic<bool>>(false);
  AgentProvider provider_;
  std::shared_ptr<SdkStdinWriter> stdin_;
  std::shared_ptr<PendingPermissions> permissions_;
  std::shared_ptr<std::atomic<bool>> exited_;
  std::mutex kill_mutex_;
  platform::UniqueFd kill_;  // the write end of the kill signal; closed once sent
};

struct SdkSpawnRequest {
  std::optional<std::string> resume_id;
  std::string program;  // an absolute path or a bare name looked up on the search path
  std::string working_dir;
  std::vector<std::string> extra_args;
  std::shared_ptr<ConversationSlot> conversation;
  std::shared_ptr<TurnUsageMeter> usage;  // none: the usage lines are not counted
  SessionOutput output;
  std::map<std::string, std::string> env;
  ExitCompletion completion;
  std::optional<std::string> run_as_user;
  AgentProvider provider = AgentProvider::Claude;
  // The loop the program's tasks run on (each program on a strand of its own) and the pool its
  // blocking steps (the kill and the reap, the exit report) go to; both outlive the program.
  boost::asio::any_io_executor loop;
  boost::asio::thread_pool* blocking = nullptr;
  // Builds the follower of a claude program's events (the other providers get none).
  AgentEventTapFactory event_tap;
  // The session's earlier output lines (the built-in OpenRouter agent's history).
  std::vector<std::string> earlier_lines;
};

// Starts the child. Errors: the run-as helper's, the spawn failure text of the provider (with
// the system's error as its cause), the opening control request's write error, "internal
// error: an agent program needs the daemon's loop" for a request without `loop` or `blocking`.
Result<std::shared_ptr<SdkProcess>> spawn_sdk_process(SdkSpawnRequest request);

// ---- The pieces of the start, each testable alone.
// The provider's own arguments, then `extra_args` (and "-" for codex). Error for openrouter.
Result<std::vector<std::string>> sdk_command_args(AgentProvider provider, const std::optional<std::string>& resume_id,
                                                  const std::vector<std::string>& extra_args);
// "--permission-prompt-tool" followed by "stdio", or "--permission-prompt-tool=stdio".
bool uses_stdio_permission_prompt(const std::vector<std::string>& args);
// "sdk-" + the daemon's pid + "-" + a process-wide counter starting at 1.
std::string sdk_process_tag();
// The value of WENDRO_ + name, else ZAPH_ + name.
std::optional<std::string> session_env_value(const std::map<std::string, std::string>& env, std::string_view name);
// Every variable, and each one named under WENDRO_ or ZAPH_ under both prefixes.
std::map<std::string, std::string> build_agent_env(const std::map<std::string, std::string>& env);
// The spawn failure text for the provider and the configured program.
std::string spawn_failure_text(AgentProvider provider, std::string_view program);

// ---- Lines to the child.
// {"request":…,"request_id":"<prefix><uuid>","type":"control_request"}.
json::Value control_request_envelope(json::Value request, std::string_view id_prefix = "wendro-");
// Writes the value as one compact line with sorted keys. Errors: "SDK process stdin closed"
// (with the cause), or "agent process exited: <last stderr line>" when the child left one.
Result<void> write_sdk_json_line(SdkStdinWriter& writer, const json::Value& value);
Result<void> send_control_request(SdkStdinWriter& writer, json::Value request);
// The same two for a running program: one line on its input, and a control request wrapped in
// its envelope (the request id is not handed back).
Result<void> write_sdk_line(const SdkProcess& process, const json::Value& value);
Result<void> write_sdk_control_request(const SdkProcess& process, json::Value request);
// One prompt for a one-turn program: the input is taken out of the writer, written and closed.
Result<void> write_sdk_prompt_and_close(SdkStdinWriter& writer, std::string_view bytes);

// What answering a claude program's permission prompts needs of its back end: its input, its
// open prompts and its exited flag. None for any other back end (Codex and OpenCode answer in
// their own turns, OpenRouter's tools are the daemon's) and for a program of another provider.
struct ClaudePermissionHandles {
  std::shared_ptr<SdkStdinWriter> stdin_writer;
  std::shared_ptr<PendingPermissions> permissions;
  std::shared_ptr<const std::atomic<bool>> exited;
};
std::optional<ClaudePermissionHandles> claude_permission_handles(const std::shared_ptr<AgentBackend>& backend);

// ---- The reading of one output line (the standard-output reader's steps for one line).
struct StdoutLineSink {
  AgentProvider provider = AgentProvider::Claude;
  std::shared_ptr<PendingPermissions> permissions;
  std::shared_ptr<ConversationSlot> conversation;
  std::shared_ptr<TurnUsageMeter> usage;
  SessionOutput output;
  std::shared_ptr<AgentEventTap> event_tap;
  std::shared_ptr<std::atomic<bool>> turn_open;  // the process's turn flag, lowered at a turn's end
};
void handle_sdk_stdout_line(const StdoutLineSink& sink, std::string line);
struct StderrLineSink {
  std::shared_ptr<ConversationSlot> conversation;
  std::shared_ptr<LastStderr> last_stderr;
  SessionOutput output;
};
void handle_sdk_stderr_line(const StderrLineSink& sink, const std::string& line);
// The reader tasks: every line of the stream through the steps above, until the stream ends.
// Before each read a task waits while a reader that must see every line is a ring's budget
// behind (the program's pipe fills and the program waits, instead of the capture losing lines).
// The descriptor is made non-blocking and read on the task's executor (a strand).
boost::asio::awaitable<void> read_sdk_stdout(platform::UniqueFd out, StdoutLineSink sink);
boost::asio::awaitable<void> read_sdk_stderr(platform::UniqueFd err, StderrLineSink sink);
// {"type":"stderr" or "wendro_resume_reset","data":line}, members in that order.
std::string stderr_record(std::string_view line, bool resume_reset);

// Splits a byte stream into lines: a line feed ends a line (a carriage return before it is
// removed), a line longer than `max_line` is dropped (reported once through `on_overflow`),
// bytes that are not UTF-8 are replaced, and what stands after the last line feed is a line of
// its own at the end of the stream.
class LineSplitter {
 public:
  LineSplitter(std::size_t max_line, std::function<void(std::string)> on_line, std::function<void(std::size_t)> on_overflow);
  void feed(std::string_view bytes);
  void finish();

 private:
  void emit();
  std::size_t max_line_;
  std::function<void(std::string)> on_line_;
  std::function<void(std::size_t)> on_overflow_;
  std::string line_;
  std::size_t dropped_ = 0;  // bytes of the current line past the limit
};

}  // namespace wendro::daemon::session
