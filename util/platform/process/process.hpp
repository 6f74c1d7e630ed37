#pragma once
// Child processes started from an argument list, never through a shell.
//
// Every child gets descriptors 0-2 as asked (inherited, /dev/null, a pipe or a given descriptor)
// and nothing else: all inherited descriptors above 2 are closed before the program starts, so
// a child never keeps the daemon's port, database or lock open. Ignored signals and the signal
// mask are reset to defaults. By default the child leads a new process group, and a Child that is
// dropped before it was waited for kills that whole group ("abandon"), grandchildren included.
// Waiting and signalling go through a pidfd, so a reused pid is never hit.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "util/error.hpp"
#include "util/platform/unique_fd.hpp"

namespace wendro::platform {

// How the child's environment is made: start from the daemon's own or from nothing, then
// remove and set variables.
struct Environment {
  bool inherit = true;
  std::vector<std::string> unset;
  std::vector<std::pair<std::string, std::string>> set;  // later entries win

  static Environment inherited() { return {}; }
  static Environment empty() { return {.inherit = false}; }
  Environment& add(std::string name, std::string value) {
    set.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  // The final NAME=VALUE list, as the child receives it.
  std::vector<std::string> build() const;
};

// What a child's descriptor 0, 1 or 2 is connected to.
struct Stdio {
  enum class Kind { inherit, null, pipe, fd };
  Kind kind = Kind::null;
  int fd = -1;  // for Kind::fd; the parent keeps ownership

  static Stdio inherit() { return {Kind::inherit}; }
  static Stdio null() { return {Kind::null}; }
  static Stdio pipe() { return {Kind::pipe}; }
  static Stdio from_fd(int fd) { return {Kind::fd, fd}; }
};

// The account a child switches to before it runs its program (filled by the run-as layer).
struct Credentials {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // the supplementary groups to set
};

struct ProcessOptions {
  // Run as given (execve): an absolute path, or relative to the working folder. No PATH search.
  std::filesystem::path program;
  // argv[1..]; argv[0] is `arg0` when set, else the program path.
  std::vector<std::string> args;
  std::optional<std::string> arg0;
  std::optional<std::filesystem::path> working_dir;
  Environment env;
  Stdio in = Stdio::null();
  Stdio out = Stdio::pipe();
  Stdio err = Stdio::pipe();
  bool new_process_group = true;
  // A new session (setsid) instead of only a new group: the child also leaves the controlling
  // terminal, for a program that must outlive this process.
  bool new_session = false;
  // With new_session: descriptor 0, which must be a terminal, becomes the controlling terminal
  // of the new session (a program in a pseudo-terminal).
  bool controlling_terminal = false;
  // With new_process_group: when this process's group is the foreground group of its
  // controlling terminal, the child's new group takes the foreground, so that it can read the
  // terminal and receives the keyboard and window-size signals.
  bool take_terminal = false;
  std::optional<Credentials> credentials;
  // A Landlock ruleset (`confinement.hpp`) the child restricts itself to, after the account
  // switch and the working folder, just before its program runs; -1: none. The caller keeps the
  // descriptor open until the start has returned.
  int confinement_fd = -1;
  // A user's workload (a terminal's program): before its program runs the child gives up a
  // raised CPU priority (a negative nice, inherited from this process) and, when
  // `workload_group_fd` is an open `cgroup.procs` of a workload group, joins that group, so
  // everything it ever starts is contained from its first instruction (util/platform/process/workload.hpp).
  bool workload = false;
  int workload_group_fd = -1;
};

struct ExitStatus {
  int code = -1;   // exit code when the program exited
  int signal = 0;  // the signal that ended it, else 0
  bool success() const { return signal == 0 && code == 0; }
  // "exit code 3" or "killed by signal 9 (Killed)".
  std::string describe() const;
  bool operator==(const ExitStatus&) const = default;
};

class Child {
 public:
  Child() = default;
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  // Abandon: a child that was not waited for is killed with its group, then reaped.
  ~Child();

  pid_t pid() const { return pid_; }
  int pidfd() const { return pidfd_.get(); }
  bool running() const { return pid_ > 0 && !status_; }

  // The parent's ends of the pipes asked for (invalid otherwise); take them with release().
  UniqueFd& in() { return in_; }
  UniqueFd& out() { return out_; }
  UniqueFd& err() { return err_; }

  // Blocks until the child exits.
  Result<ExitStatus> wait();
  // Waits at most `timeout`; nullopt when the child is still running.
  Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout);
  // Nonblocking check.
  Result<std::optional<ExitStatus>> try_wait() { return wait_for(std::chrono::milliseconds(0)); }

  // Sends a signal to the child alone.
  Result<void> signal(int sig);
  // Sends a signal to the child's whole process group (the child alone when it has none).
  // Does nothing once the child was reaped: its pid may then belong to someone else.
  Result<void> signal_group(int sig);
  // Kills the group with SIGKILL and reaps the child.
  Result<ExitStatus> kill();
  // Lets the child run on unsupervised: it is neither killed nor waited for by this object.
  // While this process lives, a detached child that ends stays a zombie until reaped by pid.
  void detach();

 private:
  friend Result<Child> spawn(const ProcessOptions&);
  Result<std::optional<ExitStatus>> reap(bool block);
  void abandon();

  pid_t pid_ = -1;
  bool own_group_ = false;
  UniqueFd pidfd_;
  UniqueFd in_, out_, err_;
  std::optional<ExitStatus> status_;
};

Result<Child> spawn(const ProcessOptions& options);

// write(2) to a pipe whose reader may be gone, failing with EPIPE instead of raising SIGPIPE.
ssize_t write_no_sigpipe(int fd, const char* data, size_t size);

// Waits for the child's exit from an Asio event loop (through its pidfd), then reaps it.
boost::asio::awaitable<Result<ExitStatus>> wait_async(Child& child);

struct RunOutput {
  ExitStatus status;
  std::string out;
  std::string err;
  bool timed_out = false;        // the time limit was reached and the group was killed
  bool output_exceeded = false;  // stdout and stderr together passed the cap; the group was killed
};

// Runs a program to its end: writes `input` to its stdin (then closes it), collects stdout and
// stderr, and kills the whole group when `timeout` passes, or when `max_output` (0: no cap) is
// given and stdout and stderr together grow past it. Stdio settings in `options` are replaced
// by pipes. Output still arriving from a background grandchild after the child exited is read
// until the pipes close or stay quiet briefly.
Result<RunOutput> run(ProcessOptions options, std::string_view input, std::chrono::milliseconds timeout,
                      std::size_t max_output = 0);

}  // namespace wendro::platform
