#pragma once
// One shell command in a pseudo-terminal of its own, from spawn to its final screen. The
// command text is run by a shell started as a program with its arguments ("-c" and the text):
// running the user's command is the job, and nothing of ours is spliced into it.
//
// A command runs on the daemon's loop, on a strand of its own, as four tasks: the reader feeds
// the terminal's output to a terminal emulator as it arrives (a fast command is paced by that
// work: nothing is read ahead), the writer types queued input into the terminal, the exit watch
// waits for the child's pidfd, and the supervisor sends the output live in bounded pieces every
// 50 ms, reports when the screen waits for a secret, stops a cancelled or silent command, and
// ends with the final screen text and the exit code. Stopping kills the command's process tree,
// and only while the child's start time still matches: the child is not reaped before the last
// kill, so its pid cannot be handed to another process in between. Kills and the reap run on
// the blocking pool.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include "util/clock.hpp"
#include "util/error.hpp"

namespace wendro::daemon::shell_commands {

enum class StopReason : std::uint8_t {
  cancelled = 0,  // the user stopped the command
  timed_out = 1,  // no output or input for the idle limit
};

struct ShellOutput {
  std::string text;
};
struct ShellPrompt {
  bool echo_off = false;
};
struct ShellFinished {
  std::string text;  // the final screen
  bool truncated = false;
  std::optional<std::uint32_t> exit_code;  // only when the command ended by itself with a code
  std::optional<StopReason> stop;
};
using ShellEvent = std::variant<ShellOutput, ShellPrompt, ShellFinished>;

// Receives the events of one command in order: the live ones on the command's strand (the
// receiver must not block), the last one, ShellFinished, on the blocking pool (the receiver may
// write the result down). False when the receiver is gone (later events are still offered).
using ShellEventSink = std::function<bool(ShellEvent)>;

struct ShellTimings {
  std::chrono::milliseconds tick{50};
  std::chrono::seconds idle_limit{1800};
  std::chrono::milliseconds drain_quiet{300};
};

inline constexpr std::size_t kInputQueue = 1024;
inline constexpr std::size_t kMaxInputBytes = 4096;
inline constexpr std::size_t kScrollbackLines = 5000;

struct ShellCommandSpec {
  std::string program;  // an absolute path, or a name on the search path
  std::vector<std::string> args;
  std::string working_dir;
  std::map<std::string, std::string> env;  // the child's whole environment
  std::uint16_t cols = 80, rows = 24;
  ShellTimings timings;
};

// The shell and its arguments that run `command`.
ShellCommandSpec shell_command_line(const std::string& shell, const std::string& command);

// The shared last-activity instant: output and typed input both move it on.
class ActivityClock {
 public:
  ActivityClock() : at_(Clock::real().now_steady()) {}
  void touch() {
    std::lock_guard lock(mutex_);
    at_ = Clock::real().now_steady();
  }
  std::chrono::steady_clock::time_point last() const {
    std::lock_guard lock(mutex_);
    return at_;
  }

 private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point at_;
};

struct RunState;

// What the requester keeps of a running command: typing into it and stopping it. Both work
// without waiting, from any thread, and stay safe after the command has ended.
class ShellCommandHandle {
 public:
  explicit ShellCommandHandle(std::shared_ptr<RunState> state) : state_(std::move(state)) {}
  // Errors: "input is too long (at most 4096 bytes at a time)" (the activity clock is left as
  // it was), "the command has already ended".
  Result<void> write_input(std::string bytes) const;
  // The first reason recorded stays; every request kills the process tree again.
  void stop(StopReason reason) const;
  const std::shared_ptr<ActivityClock>& activity() const;
  std::int32_t pid() const;

 private:
  std::shared_ptr<RunState> state_;
};

// Spawns the command in a terminal of its size (a blocking call: make it from the blocking
// pool) and starts its tasks on a strand of `loop`; the events go to `sink`, the last one
// ShellFinished. Errors: those of spawning the terminal child.
Result<ShellCommandHandle> start_shell_command(const boost::asio::any_io_executor& loop, boost::asio::thread_pool& blocking,
                                               const ShellCommandSpec& spec, ShellEventSink sink);

}  // namespace wendro::daemon::shell_commands
