/*
 * Starts an agent server as a child process and carries a turn's shared state between the threads
 * and coroutines around it. spawn_server_child hands back the child and its pipes; line readers
 * turn pipe output into checked lines. The prompt and interrupts pass through TurnChannel, the
 * result through TurnDone, and a stop through a WakePipe. The exit watch waits for the first of
 * the child's end, a stop and the outcome, reaps or kills the child, sets the exited flag and then
 * delivers the report. Coroutines run on the caller's loop or a process-wide one, and blocking
 * calls go to a pool.
 */
#include "daemon/session/agent_program/server_backend.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "daemon/core/run_as_helper.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/session/output_pacing.hpp"
#include "daemon/session/session_events.hpp"
#include "util/clock.hpp"
#include "util/json/writer.hpp"
#include "util/platform/program_lookup.hpp"
#include "util/platform/workload_containment.hpp"
#include "util/run_blocking.hpp"
#include "util/text/utf8.hpp"

namespace wendro::daemon::session {

namespace asio = boost::asio;
using Descriptor = asio::posix::stream_descriptor;

// ---- WakePipe

WakePipe::WakePipe() {
  int fds[2];
  // Without O_NONBLOCK the loop in drain() would hang on its last read, once the pipe is empty. If
  // the call fails the ends stay unset, which wake() and drain() check for.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    read_ = platform::UniqueFd(fds[0]);
    write_ = platform::UniqueFd(fds[1]);
  }
}

void WakePipe::wake() {
  if (!write_.valid()) return;
  // One byte is enough however often this is called: readers look for readability, not for a
  // count, so a write refused by a full pipe loses nothing.
  char byte = 1;
  (void)!::write(write_.get(), &byte, 1);
}

void WakePipe::drain() {
  char buf[64];
  while (read_.valid() && ::read(read_.get(), buf, sizeof buf) > 0) {
  }
}

// ---- TurnChannel

Result<void> TurnChannel::offer(std::string prompt) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return failf("{} stopped before receiving input", name_);
    // The channel carries a single prompt in its life. `prompt_` covers the time before it is
    // picked up, `taken_` the time after.
    if (taken_ || prompt_) return failf("{} is no longer accepting input", name_);
    prompt_ = std::move(prompt);
  }
  changed_.notify_all();
  signal_.notify();
  return {};
}

std::optional<std::string> TurnChannel::take() {
  std::unique_lock lock(mutex_);
  // Both conditions are tested under the lock, so an offer or a close made before the wait began
  // is seen at once.
  changed_.wait(lock, [&] { return prompt_.has_value() || closed_; });
  // After a close a prompt still waiting is delivered first; the caller gets none when there was
  // nothing to deliver.
  if (!prompt_) return std::nullopt;
  taken_ = true;
  return std::exchange(prompt_, std::nullopt);
}

asio::awaitable<std::optional<std::string>> TurnChannel::async_take() {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    // Listening first: an offer between the look and the wait still wakes it.
    auto listener = signal_.listen(executor);
    std::optional<std::string> prompt;
    bool closed = false;
    {
      std::lock_guard lock(mutex_);
      if (prompt_) {
        taken_ = true;
        prompt = std::exchange(prompt_, std::nullopt);
      }
      closed = closed_;
    }
    // The decision is made on copies taken under the lock, so the mutex is not held across the
    // co_await below.
    if (prompt || closed) co_return prompt;
    co_await listener.wait();
  }
}

void TurnChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  // The flag is set before any waiter is told, so whoever wakes finds it. Each call reaches a
  // different kind of waiter: a blocked take(), a poll on the pipe, a suspended coroutine.
  changed_.notify_all();
  wake_.wake();
  signal_.notify();
}

bool TurnChannel::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void TurnChannel::interrupt() {
  {
    std::lock_guard lock(mutex_);
    ++interrupts_;
  }
  wake_.wake();
  signal_.notify();
}

bool TurnChannel::pending() const {
  std::lock_guard lock(mutex_);
  // Interrupts stay pending until take_interrupts() collects them; a close stays pending for good.
  return interrupts_ > 0 || closed_;
}

int TurnChannel::take_interrupts() {
  std::lock_guard lock(mutex_);
  // Two interrupts before this call leave two bytes and a count of 2: the bytes go, 2 is returned
  // and the count restarts at 0. A byte written just after the drain can wake a reader for a count
  // of 0, which callers must accept.
  wake_.drain();
  if (closed_) wake_.wake();  // the closing stays visible
  return std::exchange(interrupts_, 0);
}

// ---- TurnDone

void TurnDone::finish(bool ok) {
  {
    std::lock_guard lock(mutex_);
    // Only the first result counts, so a late failure cannot overturn a success already recorded.
    if (outcome_) return;
    outcome_ = ok;
  }
  changed_.notify();
}

std::optional<bool> TurnDone::outcome() const {
  std::lock_guard lock(mutex_);
  return outcome_;
}

// ---- ServerBackend

void ServerBackend::close() {
  channel_->close();
  // The channel's own wake does not reach the exit watch, which looks at this pipe and then kills
  // the child.
  stop_->wake();
}

Result<void> ServerBackend::interrupt() {
  // Refused as soon as either is true: the child has been reaped, or the session has closed the
  // channel though the child may still be running.
  if (exited_->load() || channel_->closed()) return fail("agent process is not running");
  channel_->interrupt();
  return {};
}

// ---- The child

Result<ServerChild> spawn_server_child(const ServerSpawn& spawn) {
  const Log log(spawn.log_target);
  std::string folder = spawn.working_dir;
  std::error_code ec;
  // The error_code form does not throw; a path that cannot be examined counts as missing and takes
  // the fallback too.
  if (!std::filesystem::is_directory(folder, ec)) {
    folder = std::filesystem::temp_directory_path(ec).string();
    if (folder.empty()) folder = "/tmp";
    log.warn("working_dir does not exist on this host, falling back to temp dir",
             {kv("working_dir", spawn.working_dir), kv("fallback", folder)});
  }
  std::string program = spawn.program;
  std::vector<std::string> args = spawn.args;
  if (spawn.run_as_user) {
    // Wrapped before the lookup below, so what gets resolved and started is the command built
    // here, no longer spawn.program itself.
    auto wrapped = build_run_as_helper_command(*spawn.run_as_user, program, args, folder);
    if (!wrapped) return std::unexpected(std::move(wrapped.error()));
    program = wrapped->program.string();
    args = std::move(wrapped->args);
  }
  // Lookup and spawn failures get the caller's wording as context; a failure to build the run-as
  // command is returned as it is.
  auto spawn_error = [&](Error cause) { return std::unexpected(std::move(cause).context(spawn.spawn_error)); };
  auto resolved = platform::resolve_program(program);
  if (!resolved) return spawn_error(std::move(resolved.error()));
  // The daemon's own token never reaches an agent: the session's credential is its only one.
  platform::Environment env = platform::Environment::inherited();
  env.unset = spawn.unset_env;
  // Appended after the assignment above, which replaces the whole list and would drop names
  // inserted earlier.
  env.unset.insert(env.unset.end(), {"WENDRO_TOKEN", "ZAPH_TOKEN"});
  for (auto& [name, value] : build_agent_env(spawn.env)) env.add(name, value);
  for (const auto& [name, value] : spawn.extra_env) env.add(name, value);
  log.info(spawn.log_message, {kv("program", resolved->string()), kv("working_dir", folder),
                               kv("run_as_user", spawn.run_as_user.value_or(""))});
  auto child = platform::spawn({.program = *resolved,
                                .args = args,
                                .working_dir = folder,
                                .env = std::move(env),
                                .in = spawn.pipe_stdin ? platform::Stdio::pipe() : platform::Stdio::null(),
                                .out = platform::Stdio::pipe(),
                                .err = platform::Stdio::pipe()});
  if (!child) return spawn_error(std::move(child.error()));
  platform::contain_workload(child->pid(), "sdk-" + spawn.workload, "sdk");
  ServerChild out;
  // The pipes are moved out while `*child` is still whole; the child itself goes last.
  out.in = std::move(child->in());
  out.out = std::move(child->out());
  out.err = std::move(child->err());
  out.child = std::move(*child);
  return out;
}

// Hands `fd` to a descriptor on the loop, or returns none with the reason in `why`. Each step runs
// only while `ec` is clear, so the first failure is the one reported; an unset `fd` gives the text
// for EBADF.
std::optional<Descriptor> descriptor_on_loop(const asio::any_io_executor& executor, platform::UniqueFd fd, std::string& why) {
  Descriptor descriptor(executor);
  boost::system::error_code ec;
  if (!fd) ec = boost::system::error_code(EBADF, boost::system::system_category());
  if (!ec) descriptor.assign(fd.get(), ec);
  // Given up only once the descriptor has taken it: before that the UniqueFd closes it, afterwards
  // the descriptor does, so it is closed exactly once.
  if (!ec) fd.release();
  // AsyncLineReader::next calls read() directly and counts on EAGAIN from an empty pipe.
  if (!ec) descriptor.non_blocking(true, ec);
  if (!ec) return descriptor;
  why = ec.message();
  return std::nullopt;
}

namespace {

asio::awaitable<void> relay_server_stderr(platform::UniqueFd err, SessionOutput output) {
  auto executor = co_await asio::this_coro::executor;
  AsyncLineReader reader(executor, std::move(err));
  for (;;) {
    auto next = co_await reader.next();
    // The end of the stream and a read error both finish the relay; so does a line that is not
    // valid UTF-8 or is too long.
    if (next.status != FdLineReader::Status::line) break;
    std::string record = stderr_record(next.line, false);
    // Nothing more is read from the pipe during this wait, so a child that keeps writing errors is
    // eventually held up by a full pipe.
    co_await async_wait_for_reliable_readers(*output.ring);
    publish_output_chunk(output, std::move(record));
  }
}

// Counted from the reap of the child, for an outcome that has not arrived yet.
constexpr auto kServerDrainLimit = std::chrono::seconds(2);
// How often a watch that the loop would not take looks again.
constexpr auto kUnwatchedPoll = std::chrono::milliseconds(50);

struct ServerWatch {
  platform::Child child;
  std::shared_ptr<WakePipe> stop;
  std::shared_ptr<TurnDone> done;
  std::shared_ptr<std::atomic<bool>> exited;
  ExitCompletion completion;
  // Not owned: the pool must outlive the watch.
  asio::thread_pool* blocking = nullptr;
};

// Which of the two is ready now: the child's end, the stop request.
std::pair<bool, bool> ready_now(int pidfd, int stop) {
  // A timeout of 0 makes this a look, not a wait. Any event counts as ready, hang-ups and errors
  // included, and poll passes over a negative descriptor, which so reads as not ready.
  struct pollfd fds[2] = {{pidfd, POLLIN, 0}, {stop, POLLIN, 0}};
  while (::poll(fds, 2, 0) < 0 && errno == EINTR) {
  }
  return {fds[0].revents != 0, fds[1].revents != 0};
}

// The value decides the rest of the watch: `ended` is reaped, the other two are killed, and
// `finished` takes its exit code from the turn's outcome instead of the child's status.
enum class ServerEnd { ended, stopped, finished };

// The first of the three; the turn's outcome is looked at first, then the stop request.
asio::awaitable<ServerEnd> first_server_end(ServerWatch& w) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  // The loop watches a pidfd of its own: the loop makes what it watches non-blocking, which a
  // copy would share with the child's, whose blocking reap would then fail. The child is not
  // reaped before this watch ends, so its pid is still its own.
  std::string why;
  const int own_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, w.child.pid(), 0));
  auto pidfd = descriptor_on_loop(executor, platform::UniqueFd(own_pidfd), why);
  // A duplicate, because the descriptor closes what it holds and the WakePipe must keep its own
  // end. The 3 keeps the copy clear of the standard streams.
  auto stopfd = descriptor_on_loop(executor, platform::UniqueFd(::fcntl(w.stop->read_fd(), F_DUPFD_CLOEXEC, 3)), why);
  bool watched = pidfd && stopfd;
  if (!watched) Log("wendro_daemon::session::server_backend").error("cannot watch a server's end", {kv("error", why)});
  // When one of the joined waits below completes, the others are cancelled and report
  // operation_aborted; that is the normal course and no failure.
  auto failed = [](const boost::system::error_code& ec) { return ec && ec != asio::error::operation_aborted; };
  for (;;) {
    // Taken before the outcome is looked at, so a finish() between the look and the wait is not
    // missed.
    auto listener = w.done->listen(executor);
    if (w.done->outcome()) co_return ServerEnd::finished;
    // Asked afresh each round instead of trusting which wait completed. If the child dies just as
    // a stop arrives, both are ready and the answer is `stopped`.
    const auto ready = ready_now(w.child.pidfd(), w.stop->read_fd());
    if (ready.second) co_return ServerEnd::stopped;
    if (ready.first) co_return ServerEnd::ended;
    if (!watched) {
      co_await wendro::Clock::real().wait_for(kUnwatchedPoll);
      continue;
    }
    boost::system::error_code pid_ec, stop_ec;
    (void)co_await (pidfd->async_wait(Descriptor::wait_read, asio::redirect_error(asio::use_awaitable, pid_ec)) ||
                    stopfd->async_wait(Descriptor::wait_read, asio::redirect_error(asio::use_awaitable, stop_ec)) ||
                    listener.wait());
    // From the next round on the loop is left alone and the state is looked at every 50 ms.
    if (failed(pid_ec) || failed(stop_ec)) watched = false;
  }
}

asio::awaitable<void> watch_server(std::shared_ptr<ServerWatch> w) {
  auto executor = co_await asio::this_coro::executor;
  auto& pool = *w->blocking;
  const ServerEnd end = co_await first_server_end(*w);
  ExitReport code;
  if (end == ServerEnd::ended) {
    // wait() may block, so it runs on the pool. Capturing `w` by reference holds because this
    // coroutine's frame stays alive while it awaits the result.
    auto reap = [&w] { return w->child.wait(); };
    auto status = co_await run_blocking(pool, reap);
    // Without a status the report keeps its default value.
    if (status) code = exit_code_of(status->code, status->signal);
    // The turn's last lines (its failure, when the child left mid-turn) come before the end
    // of the turn; a descendant holding the pipes open is waited for only so long.
    const auto drained_by = wendro::Clock::real().now_steady() + kServerDrainLimit;
    for (;;) {
      auto listener = w->done->listen(executor);
      // Tested after listening and again after each wake, so an outcome that came before the
      // child's end costs no wait.
      if (w->done->outcome()) break;
      const bool woke = co_await listener.wait(drained_by);
      if (!woke) break;
    }
  } else {
    auto kill_and_reap = [&w] { return w->child.kill(); };
    auto status = co_await run_blocking(pool, kill_and_reap);
    if (end == ServerEnd::stopped) {
      if (status) code = exit_code_of(status->code, status->signal);
    } else {
      // The child was killed here after its turn, so its status would tell of the kill. The turn
      // speaks instead: true gives 0, false gives 1.
      code = w->done->outcome().value_or(false) ? 0 : 1;
    }
  }
  // Set before the report goes out, so whoever acts on the report finds the flag already true and
  // interrupt() already refusing.
  w->exited->store(true);
  // The receiver may block (the session's event queue, its input lock): on the pool.
  auto report = [&w, &code] {
    w->completion.set_value(code);
    return true;
  };
  co_await run_blocking(pool, report);
}

// A loop and a pool kept for the process's life: a server may end while the process ends.
struct OwnServerLoop {
  asio::io_context io;
  // Keeps io.run() from returning while no coroutine has work on the loop.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  asio::thread_pool blocking{2};
  // Declared last because members are built in order: the thread starts at once and uses `io`,
  // which must exist by then.
  std::thread runner{[this] { io.run(); }};
};

}  // namespace

ProgramRuntime server_runtime_or_own(ProgramRuntime runtime) {
  // Both parts are needed; a runtime with just one of them is replaced as a whole.
  if (runtime.loop && runtime.blocking) return runtime;
  // A function-local static is initialised once even when several threads arrive together, so all
  // such callers share this loop and pool.
  static auto* own = new OwnServerLoop;  // never destroyed
  return {.loop = own->io.get_executor(), .blocking = &own->blocking};
}

void forward_server_stderr(platform::UniqueFd err, SessionOutput output, ProgramRuntime runtime) {
  runtime = server_runtime_or_own(std::move(runtime));
  // The lambda is mutable because it moves the descriptor and output out of itself, so it can
  // start the relay only once.
  spawn_logged(asio::make_strand(runtime.loop), "server errors",
               [fd = std::move(err), output = std::move(output)]() mutable { return relay_server_stderr(std::move(fd), std::move(output)); });
}

void watch_server_exit(platform::Child child, std::shared_ptr<WakePipe> stop, std::shared_ptr<TurnDone> done,
                       std::shared_ptr<std::atomic<bool>> exited, ExitCompletion completion, ProgramRuntime runtime) {
  runtime = server_runtime_or_own(std::move(runtime));
  // The child moves into the watch. From here the caller acts on it through `stop` and `done`, and
  // learns of its end through `exited` and `completion`.
  auto watch = std::make_shared<ServerWatch>(ServerWatch{.child = std::move(child),
                                                         .stop = std::move(stop),
                                                         .done = std::move(done),
                                                         .exited = std::move(exited),
                                                         .completion = std::move(completion),
                                                         .blocking = runtime.blocking});
  // The strand keeps the watch's joined waits from running their handlers at the same time on a
  // loop with several threads.
  spawn_logged(asio::make_strand(runtime.loop), "server exit", [watch] { return watch_server(watch); });
}

std::string server_workload_id(const std::map<std::string, std::string>& env, std::string_view prefix,
                               std::atomic<std::uint64_t>& counter) {
  if (auto id = session_env_value(env, "WORKLOAD_ID")) return *id;
  if (auto id = session_env_value(env, "SESSION_ID")) return *id;
  // fetch_add returns the old value, hence the + 1: with prefix "x-", process 4120 and a fresh
  // counter the ids are "x-4120-1", then "x-4120-2".
  return fmt::format("{}{}-{}", prefix, ::getpid(), counter.fetch_add(1) + 1);
}

// ---- FdLineReader

namespace {

// The next line already in `buffer`, the error it holds, or the end; none while more must be
// read. A line ends at a line feed (a carriage return before it removed); at the end of the
// stream what stands after the last line feed is a line of its own.
std::optional<FdLineReader::Next> buffered_line(std::string& buffer, bool eof) {
  using Status = FdLineReader::Status;
  // Checked on the whole line, so a character split between two reads is not judged by its first
  // half.
  auto checked = [](std::string line) -> FdLineReader::Next {
    if (text::first_invalid_utf8(line) != std::string_view::npos) return {Status::error, "stream did not contain valid UTF-8"};
    return {Status::line, std::move(line)};
  };
  if (auto nl = buffer.find('\n'); nl != std::string::npos) {
    std::string line = buffer.substr(0, nl);
    buffer.erase(0, nl + 1);
    // Removes one carriage return at most: "a\r\n" gives "a", and "\r\n" gives an empty line,
    // which is still a line and not the end.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return checked(std::move(line));
  }
  // Reached only with no line feed in the buffer, so it bounds what is kept while waiting for one.
  // The buffer is left as it is, and a further call reports the same error.
  if (buffer.size() > kMaxAgentLine) return FdLineReader::Next{Status::error, fmt::format("an output line longer than {} bytes", kMaxAgentLine)};
  if (!eof) return std::nullopt;
  if (buffer.empty()) return FdLineReader::Next{Status::end, {}};
  // Emptying the buffer makes the next call report the end: "x\ny" followed by the end of the
  // stream gives "x", "y", then end.
  return checked(std::exchange(buffer, {}));
}

}  // namespace

FdLineReader::Next FdLineReader::next(int wake_fd, std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) deadline = deadline_;
  for (;;) {
    // Comes before the deadline and the wake descriptor, so lines already read are handed out even
    // when time is up or a wake is waiting.
    if (auto line = buffered_line(buffer_, eof_)) return std::move(*line);
    struct pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int wait_ms = -1;
    if (deadline) {
      // Rounded up: 0.4 ms left becomes 1 ms, where rounding down would report the timeout too
      // early.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - wendro::Clock::real().now_steady()).count();
      if (left <= 0) return {Status::timeout, {}};
      // The cap keeps the cast within int. A poll that runs out just loops and computes the rest
      // anew: 150 s are waited as 60, 60 and 30.
      wait_ms = static_cast<int>(std::min<long long>(left, 60'000));
    }
    int n = ::poll(fds, wake_fd >= 0 ? 2 : 1, wait_ms);
    if (n == 0) continue;
    if (n < 0) {
      if (errno == EINTR) continue;
      return {Status::error, std::strerror(errno)};
    }
    // Output goes before a wake: with both ready the bytes are read first. The wake pipe is not
    // drained here, so it still shows on the next round.
    if (wake_fd >= 0 && fds[1].revents && !fds[0].revents) return {Status::woken, {}};
    char buf[8192];
    ssize_t got = ::read(fd_, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return {Status::error, std::strerror(errno)};
    }
    if (got == 0) {
      // Loops instead of returning, so that buffered_line can hand out an unfinished last line
      // before the end.
      eof_ = true;
      continue;
    }
    buffer_.append(buf, static_cast<std::size_t>(got));
  }
}

// ---- AsyncLineReader

AsyncLineReader::AsyncLineReader(const asio::any_io_executor& executor, platform::UniqueFd fd) : stream_(executor) {
  // On refusal `stream_` stays without a descriptor and `refused_` holds the reason, which next()
  // then returns on every call.
  if (auto watched = descriptor_on_loop(executor, std::move(fd), refused_)) stream_ = std::move(*watched);
}

asio::awaitable<AsyncLineReader::Next> AsyncLineReader::next(const TurnChannel* wake) {
  using namespace asio::experimental::awaitable_operators;
  if (!refused_.empty()) co_return Next{Status::error, refused_};
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    if (auto line = buffered_line(buffer_, eof_)) co_return std::move(*line);
    // What the pipe holds is read to the end before any wait: the loop's wait is for new bytes.
    char buf[8192];
    // Relies on the non-blocking mode set by descriptor_on_loop; otherwise an empty pipe would
    // stall the loop's thread here.
    const ssize_t got = ::read(stream_.native_handle(), buf, sizeof buf);
    if (got > 0) {
      buffer_.append(buf, static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0) {
      eof_ = true;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) co_return Next{Status::error, std::strerror(errno)};
    boost::system::error_code ec;
    if (!wake) {
      co_await stream_.async_wait(Descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    } else {
      // Listening first: an interrupt between the look and the wait still wakes it.
      auto listener = wake->listen(executor);
      // Looked at only once the pipe is empty, so output goes before an interrupt. Until
      // take_interrupts() is called, further calls with nothing to read return `woken` again.
      if (wake->pending()) co_return Next{Status::woken, {}};
      (void)co_await (stream_.async_wait(Descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec)) || listener.wait());
    }
    // An aborted wait means the listener won; the next round reads what there is and then finds
    // the interrupt pending.
    if (ec && ec != asio::error::operation_aborted) co_return Next{Status::error, ec.message()};
  }
}

}  // namespace wendro::daemon::session
