#include "daemon/shell_commands/shell_command.hpp"

#include <poll.h>
#include <fcntl.h>

#include <deque>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/shell_commands/live_output.hpp"
#include "daemon/shell_commands/screen_text.hpp"
#include "util/async/change_signal.hpp"
#include "util/bounded_queue.hpp"
#include "util/platform/process/kill.hpp"
#include "util/platform/pty.hpp"
#include "util/run_blocking.hpp"
#include "util/terminal/emulator.hpp"
#include "util/text/utf8_stream.hpp"

namespace wendro::daemon::shell_commands {

namespace asio = boost::asio;

// What the handle shares with the command's tasks: stop requests, the input queue, and what
// identifies the child for a kill.
struct RunState {
  std::mutex mutex;
  std::deque<StopReason> stops;
  bool finishing = false;  // no more stop requests are taken
  // A stop was asked, the output moved on or ended, or the child exited.
  async::ChangeSignal changed;

  std::shared_ptr<ActivityClock> activity = std::make_shared<ActivityClock>();
  std::shared_ptr<BoundedQueue<std::string>> input = std::make_shared<BoundedQueue<std::string>>(kInputQueue);
  async::ChangeSignal input_queued;  // after each queued chunk, and when the queue is closed
  pid_t pid = 0;
  std::optional<std::int64_t> start_time;

  void kill_tree() const {
    static const Log log("wendro_daemon::session::pty_backend");
    log.debug("killing PTY child + descendants", {kv("pid", pid)});
    platform::kill_process_if_same(pid, start_time);
  }
};

namespace {

using Descriptor = asio::posix::stream_descriptor;

constexpr std::size_t kReadBytes = 8192;

const Log& shell_log() {
  static const Log log("wendro_daemon::session::pty_backend");
  return log;
}

// One running command. Everything below runs on the command's strand; the tasks keep it alive.
class ShellRun : public std::enable_shared_from_this<ShellRun> {
 public:
  ShellRun(const asio::any_io_executor& loop, asio::thread_pool& blocking, std::shared_ptr<RunState> state,
           platform::PtyChild pty, const ShellCommandSpec& spec, ShellEventSink sink)
      : strand_(asio::make_strand(loop)),
        blocking_(blocking),
        state_(std::move(state)),
        pty_(std::move(pty)),
        reader_(strand_),
        writer_(strand_),
        emulator_(spec.cols, spec.rows, kScrollbackLines),
        timings_(spec.timings),
        sink_(std::move(sink)) {}

  // The terminal's master for the reader and the writer; both before any task starts.
  Result<void> open_terminal() {
    if (auto r = assign(reader_); !r) return r;
    return assign(writer_);
  }

  void start() {
    auto self = shared_from_this();
    spawn_logged(strand_, "shell command output", [self] { return self->read_output(); });
    spawn_logged(strand_, "shell command input", [self] { return self->write_input(); });
    spawn_logged(strand_, "shell command exit", [self] { return self->watch_exit(); });
    spawn_logged(strand_, "shell command", [self] { return self->supervise(); });
  }

 private:
  Result<void> assign(Descriptor& descriptor) {
    auto fd = pty_.master.clone();
    if (!fd) return std::unexpected(std::move(fd.error()).context("failed to open the command's terminal"));
    boost::system::error_code ec;
    descriptor.assign(fd->get(), ec);
    if (!ec) fd->release();
    if (!ec) descriptor.non_blocking(true, ec);
    if (ec) return failf("failed to open the command's terminal: {}", ec.message());
    return {};
  }

  asio::awaitable<void> read_output() {
    std::string buffer(kReadBytes, '\0'), carry;
    for (;;) {
      boost::system::error_code ec;
      const auto n = co_await reader_.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;  // EIO: every holder of the terminal's other side closed it; or the run released it
      const std::string text = text::decode_utf8_chunk(carry, std::string_view(buffer.data(), n));
      if (text.empty()) continue;
      state_->activity->touch();
      terminal::feed_terminal(emulator_, text);
      live_.append(text);
      ++chunks_;
      if (draining_) state_->changed.notify();
    }
    // Bytes of a character the end cut short are dropped.
    output_open_ = false;
    state_->changed.notify();
  }

  asio::awaitable<void> write_input() {
    const auto& input = state_->input;
    for (;;) {
      auto listener = state_->input_queued.listen(strand_);
      auto bytes = input->try_pop();
      if (!bytes) {
        if (input->closed()) break;
        co_await listener.wait();
        continue;
      }
      boost::system::error_code ec;
      co_await asio::async_write(writer_, asio::buffer(*bytes), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
    input->close();  // typing into a terminal that can take no more fails from now on
  }

  // The child's end, read from its pidfd without reaping it.
  asio::awaitable<void> watch_exit() {
    const int fd = ::fcntl(pty_.child.pidfd(), F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
      shell_log().warn("cannot watch a shell command's exit; polling it", {kv("pid", state_->pid)});
      exit_watched_ = false;
      co_return;
    }
    Descriptor pidfd(strand_, fd);
    boost::system::error_code ec;
    co_await pidfd.async_wait(Descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    exited_ = true;
    state_->changed.notify();
  }

  bool child_exited() const {
    if (exited_) return true;
    if (exit_watched_) return false;
    pollfd p{pty_.child.pidfd(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

  std::deque<StopReason> take_stops() {
    std::deque<StopReason> stops;
    std::lock_guard lock(state_->mutex);
    stops.swap(state_->stops);
    return stops;
  }

  // Until the child has exited: stop requests and ticks; the output is taken as it comes.
  asio::awaitable<void> supervise() {
    auto& clock = Clock::real();
    auto next_tick = clock.now_steady();
    for (;;) {
      auto woken = state_->changed.listen(strand_);
      for (StopReason reason : take_stops()) co_await stop(reason);
      if (child_exited()) break;
      if (clock.now_steady() >= next_tick) {
        co_await tick();
        next_tick = clock.now_steady() + timings_.tick;
      }
      const std::optional<Clock::SteadyTime> until = next_tick;
      (void)co_await woken.wait(until);
    }
    co_await drain();
    co_await finish();
  }

  // After the exit: output that follows within the quiet window, each piece opening it again.
  asio::awaitable<void> drain() {
    auto& clock = Clock::real();
    draining_ = true;
    auto deadline = clock.now_steady() + timings_.drain_quiet;
    for (;;) {
      auto listener = state_->changed.listen(strand_);
      if (!output_open_) break;
      const std::uint64_t seen = chunks_;
      const std::optional<Clock::SteadyTime> until = deadline;
      const bool woke = co_await listener.wait(until);
      if (chunks_ != seen) {
        deadline = clock.now_steady() + timings_.drain_quiet;
        continue;
      }
      if (!woke) break;  // quiet for the window
    }
  }

  asio::awaitable<void> stop(StopReason reason) {
    if (!stop_) stop_ = reason;
    auto kill = [state = state_] {
      state->kill_tree();
      return true;
    };
    co_await run_blocking(blocking_, kill);
  }

  asio::awaitable<void> tick() {
    while (auto piece = take_live_chunk(live_)) {
      if (!sink_(ShellOutput{std::move(*piece)})) break;
    }
    const bool asks = looks_like_secret_prompt(screen_lines(emulator_, 0, emulator_.rows()));
    if (asks != prompt_) {
      prompt_ = asks;
      (void)sink_(ShellPrompt{asks});
    }
    if (!stop_ && Clock::real().now_steady() - state_->activity->last() >= timings_.idle_limit)
      co_await stop(StopReason::timed_out);
  }

  asio::awaitable<void> finish() {
    // Whatever the command left running goes; then the child, long ended, is reaped.
    auto kill_and_reap = [state = state_, child = &pty_.child] {
      state->kill_tree();
      return child->wait();
    };
    const auto status = co_await run_blocking(blocking_, kill_and_reap);
    while (auto piece = take_live_chunk(live_)) (void)sink_(ShellOutput{std::move(*piece)});
    auto final_text = final_screen_text(terminal::screen_text_lines(emulator_));
    std::optional<std::uint32_t> code;
    if (!stop_ && status && status->signal == 0 && status->code >= 0) code = static_cast<std::uint32_t>(status->code);
    release_terminal();
    ShellFinished finished{std::move(final_text.text), final_text.truncated, code, stop_};
    auto report = [this, &finished] {
      (void)sink_(std::move(finished));
      return true;
    };
    co_await run_blocking(blocking_, report);
  }

  // The reader and the writer end: a write to a terminal that a leftover process holds and
  // never reads is abandoned with it.
  void release_terminal() {
    {
      std::lock_guard lock(state_->mutex);
      state_->finishing = true;
    }
    state_->input->close();
    state_->input_queued.notify();
    boost::system::error_code ec;
    reader_.close(ec);
    writer_.close(ec);
    pty_.master = platform::PtyMaster();
  }

  asio::strand<asio::any_io_executor> strand_;
  asio::thread_pool& blocking_;
  std::shared_ptr<RunState> state_;
  platform::PtyChild pty_;
  Descriptor reader_, writer_;
  terminal::TerminalEmulator emulator_;
  ShellTimings timings_;
  ShellEventSink sink_;
  LiveOutput live_;
  std::uint64_t chunks_ = 0;
  bool output_open_ = true;
  bool draining_ = false;
  bool exited_ = false;
  bool exit_watched_ = true;
  bool prompt_ = false;
  std::optional<StopReason> stop_;
};

}  // namespace

ShellCommandSpec shell_command_line(const std::string& shell, const std::string& command) {
  ShellCommandSpec spec;
  spec.program = shell;
  spec.args = {"-c", command};
  return spec;
}

Result<void> ShellCommandHandle::write_input(std::string bytes) const {
  if (bytes.size() > kMaxInputBytes) return failf("input is too long (at most {} bytes at a time)", kMaxInputBytes);
  state_->activity->touch();
  switch (state_->input->try_push(std::move(bytes))) {
    case QueuePush::accepted:
      state_->input_queued.notify();
      return {};
    case QueuePush::full: return fail("the command is not taking its input; try again shortly");
    case QueuePush::closed: break;
  }
  return fail("the command has already ended");
}

void ShellCommandHandle::stop(StopReason reason) const {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->finishing) return;
    state_->stops.push_back(reason);
  }
  state_->changed.notify();
}

const std::shared_ptr<ActivityClock>& ShellCommandHandle::activity() const { return state_->activity; }

std::int32_t ShellCommandHandle::pid() const { return state_->pid; }

Result<ShellCommandHandle> start_shell_command(const asio::any_io_executor& loop, asio::thread_pool& blocking,
                                               const ShellCommandSpec& spec, ShellEventSink sink) {
  platform::PtyCommand command{.program = spec.program,
                               .args = spec.args,
                               .working_dir = spec.working_dir,
                               .env = platform::Environment::empty(),
                               .size = {.rows = spec.rows, .cols = spec.cols}};
  for (const auto& [name, value] : spec.env) command.env.add(name, value);
  auto pty = platform::spawn_in_pty(command);
  if (!pty) return std::unexpected(std::move(pty.error()));
  auto state = std::make_shared<RunState>();
  state->pid = pty->child.pid();
  state->start_time = platform::process_start_time(state->pid);
  auto run = std::make_shared<ShellRun>(loop, blocking, state, std::move(*pty), spec, std::move(sink));
  if (auto opened = run->open_terminal(); !opened) return std::unexpected(std::move(opened.error()));
  run->start();
  return ShellCommandHandle(std::move(state));
}

}  // namespace wendro::daemon::shell_commands
