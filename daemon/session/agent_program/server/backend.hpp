#pragma once
// What the server-mode back ends share (the Codex app-server, the OpenCode server and the
// built-in OpenRouter agent): each serves exactly one user turn, taken from a prompt channel of
// capacity one, and then ends; the session starts a new back end for its next prompt. The
// server child (started with its working folder, run-as wrapping and environment), its exit
// watcher (the child's own end, a stop request or the turn's outcome, whichever comes first) and
// the standard-error relay live here too. The exit watcher and the relay are tasks on the
// daemon's loop (each on a strand of its own); the kill, the reap and the exit report go to its
// blocking pool. No thread is started for a server.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "daemon/session/agent_program/program_runtime.hpp"
#include "daemon/session/agent_program/sdk/process.hpp"
#include "util/async/change_signal.hpp"
#include "util/error.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/unique_fd.hpp"

namespace wendro::daemon::session {

// A pipe whose read end becomes readable once anything was written to it or its write end was
// closed: the way a blocked poll is woken.
class WakePipe {
 public:
  WakePipe();
  bool valid() const { return read_.valid(); }
  int read_fd() const { return read_.get(); }
  void wake();
  void drain();

 private:
  platform::UniqueFd read_, write_;
};

// One prompt from the session to the back end's turn, and interrupt requests for it. The turn
// takes the prompt once; a prompt offered after that (or after the channel closed) is refused,
// so that the session starts a new back end instead of losing it.
class TurnChannel {
 public:
  explicit TurnChannel(std::string backend_name) : name_(std::move(backend_name)) {}
  // Errors: "<name> is no longer accepting input", "<name> stopped before receiving input".
  Result<void> offer(std::string prompt);
  // Blocks until the prompt arrives; none when the channel closed first.
  std::optional<std::string> take();
  // The same for a task on the loop: it waits without holding the loop's thread.
  boost::asio::awaitable<std::optional<std::string>> async_take();
  void close();
  bool closed() const;
  // One more interrupt request; the turn reads them with take_interrupts.
  void interrupt();
  int take_interrupts();
  // Readable when an interrupt or the closing is pending.
  int wake_fd() const { return wake_.read_fd(); }
  // For a task on the loop: an interrupt or the closing is pending, and the signal given at
  // every offer, interrupt and the closing. A listener taken before looking at `pending` misses
  // none of them.
  bool pending() const;
  async::ChangeSignal::Listener listen(const boost::asio::any_io_executor& executor) const { return signal_.listen(executor); }

 private:
  std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> prompt_;
  bool taken_ = false, closed_ = false;
  int interrupts_ = 0;
  WakePipe wake_;
  mutable async::ChangeSignal signal_;
};

// A back end that serves one turn. `exited` turns true once it has ended.
class TurnBackend : public AgentBackend {
 public:
  virtual Result<void> send_turn(std::string prompt) = 0;
  virtual bool exited() const = 0;
  // Asks the running turn to stop; the turn ends when the agent reports its end.
  virtual Result<void> interrupt() = 0;
};

// The outcome of a turn: true when it completed or was interrupted, false when it failed. The
// first `finish` counts; the exit watcher hears of it through `listen`.
struct TurnDone {
 public:
  void finish(bool ok);
  std::optional<bool> outcome() const;
  async::ChangeSignal::Listener listen(const boost::asio::any_io_executor& executor) { return changed_.listen(executor); }

 private:
  mutable std::mutex mutex_;
  std::optional<bool> outcome_;
  async::ChangeSignal changed_;
};

// A server child and the parts of it its tasks take.
struct ServerChild {
  platform::Child child;
  platform::UniqueFd in, out, err;
};

struct ServerSpawn {
  std::string program;  // as configured: the spawn error names it so
  std::vector<std::string> args;
  std::string working_dir;
  std::map<std::string, std::string> env;  // the session's, before build_agent_env
  std::vector<std::pair<std::string, std::string>> extra_env;  // set after it (server credentials)
  std::vector<std::string> unset_env;
  std::optional<std::string> run_as_user;
  bool pipe_stdin = true;
  std::string workload;
  std::string spawn_error;  // the text of a start failure, the operating system's error its cause
  std::string log_target;
  std::string log_message;  // INFO before the start
};

// Starts the child (a missing working folder becomes the temporary folder, with a WARN).
Result<ServerChild> spawn_server_child(const ServerSpawn& spawn);

// The loop and the pool of a server whose start names none (`runtime` left empty): a loop of
// one thread and a pool of two of their own, made at the first such server and kept for the
// process's life. The daemon's back ends name the daemon's (`SdkSpawnRequest::loop`, `blocking`).
ProgramRuntime server_runtime_or_own(ProgramRuntime runtime);

// The server's standard-error lines become {"data":…,"type":"stderr"} records of the session, by
// a task on the runtime's loop, until the end of the stream or the first line the reader
// refuses. Each line waits, before it is published, while a reader that must see every line is
// behind (the server's pipe fills and the server waits).
void forward_server_stderr(platform::UniqueFd err, SessionOutput output, ProgramRuntime runtime = {});

// The common handle of the two server back ends: the turn channel, the stop request and the
// exited flag; the exit watcher owns the child.
class ServerBackend : public TurnBackend {
 public:
  ServerBackend(std::shared_ptr<TurnChannel> channel, std::shared_ptr<std::atomic<bool>> exited, std::shared_ptr<WakePipe> stop)
      : channel_(std::move(channel)), exited_(std::move(exited)), stop_(std::move(stop)) {}
  ~ServerBackend() override { close(); }
  void close() override;
  Result<void> send_turn(std::string prompt) override { return channel_->offer(std::move(prompt)); }
  bool exited() const override { return exited_->load(); }
  Result<void> interrupt() override;

 private:
  std::shared_ptr<TurnChannel> channel_;
  std::shared_ptr<std::atomic<bool>> exited_;
  std::shared_ptr<WakePipe> stop_;
};

// Waits for the first of: the child ends by itself (its exit code), a stop request (the child
// killed with its process group, its code), the turn's outcome (the child killed; 0 for true,
// 1 for false). Then sets `exited` and reports the code once. A task on the runtime's loop,
// which watches a pidfd of its own and the stop pipe; the kill, the reap and the report run on
// the runtime's pool. A watch dropped with its loop kills and reaps the child.
void watch_server_exit(platform::Child child, std::shared_ptr<WakePipe> stop, std::shared_ptr<TurnDone> done,
                       std::shared_ptr<std::atomic<bool>> exited, ExitCompletion completion, ProgramRuntime runtime = {});

// The workload a server is counted under: WORKLOAD_ID, else SESSION_ID, else
// "<prefix><daemon pid>-<n>" from a per-kind counter starting at 1.
std::string server_workload_id(const std::map<std::string, std::string>& env, std::string_view prefix,
                               std::atomic<std::uint64_t>& counter);

// Reads lines from a descriptor through an 8 KiB buffer; a line ends at a line feed (a carriage
// return before it removed). A line longer than the agent line limit is an error, as is one
// that is not UTF-8.
class FdLineReader {
 public:
  explicit FdLineReader(int fd) : fd_(fd) {}
  enum class Status { line, end, woken, timeout, error };
  struct Next {
    Status status;
    std::string line;  // the line, or the error's text
  };
  // With a wake descriptor, returns `woken` when it becomes readable before a line is whole;
  // with a deadline, `timeout` once it has passed.
  Next next(int wake_fd = -1, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
  // The deadline of every read that names none (a listing's whole time limit).
  void set_deadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

 private:
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  int fd_;
  std::string buffer_;
  bool eof_ = false;
};

// A descriptor of ours on the executor's loop, made non-blocking; none, with the reason in
// `why`, when the loop would not take it (the descriptor is then closed).
std::optional<boost::asio::posix::stream_descriptor> descriptor_on_loop(const boost::asio::any_io_executor& executor,
                                                                        platform::UniqueFd fd, std::string& why);

// The same lines for a task on the loop: the descriptor, taken and made non-blocking, is watched
// by the loop and read without blocking. Without a deadline. The task runs on a strand (the
// wait for the channel races the wait for the descriptor).
class AsyncLineReader {
 public:
  using Status = FdLineReader::Status;
  using Next = FdLineReader::Next;
  AsyncLineReader(const boost::asio::any_io_executor& executor, platform::UniqueFd fd);
  // With a channel, `woken` when an interrupt or its closing is pending before a line is whole.
  boost::asio::awaitable<Next> next(const TurnChannel* wake = nullptr);

 private:
  boost::asio::posix::stream_descriptor stream_;
  std::string refused_;  // why the loop would not watch the descriptor
  std::string buffer_;
  bool eof_ = false;
};

}  // namespace wendro::daemon::session
