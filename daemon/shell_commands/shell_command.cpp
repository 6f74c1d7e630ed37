#include "daemon/shell_commands/shell_command.hpp"

#include <poll.h>

#include <cerrno>

#include <array>
#include <condition_variable>
#include <deque>
#include <thread>

#include "daemon/core/logging.hpp"
#include "daemon/shell_commands/live_output.hpp"
#include "daemon/shell_commands/screen_text.hpp"
#include "util/bounded_queue.hpp"
#include "util/clock.hpp"
#include "util/platform/process_kill.hpp"
#include "util/platform/pty.hpp"
#include "util/terminal/emulator.hpp"
#include "util/text/utf8_stream.hpp"

namespace wendro::daemon::shell_commands {

using Clock = std::chrono::steady_clock;

// What the command's threads share: the inbox of output chunks and stop reasons, the input
// queue, and what identifies the child for a kill.
struct RunState {
  std::mutex mutex;
  std::condition_variable wake;  // output, a stop reason or the end of the output arrived
  std::condition_variable room;  // the supervisor took output, or the run is finishing
  std::deque<std::string> output;
  bool output_closed = false;
  std::deque<StopReason> stops;
  bool finishing = false;  // the reader stops reading

  std::shared_ptr<ActivityClock> activity = std::make_shared<ActivityClock>();
  std::shared_ptr<BoundedQueue<std::string>> input = std::make_shared<BoundedQueue<std::string>>(kInputQueue);
  pid_t pid = 0;
  std::optional<std::int64_t> start_time;

  void kill_tree() const {
    static const Log log("wendro_daemon::session::pty_backend");
    log.debug("killing PTY child + descendants", {kv("pid", pid)});
    platform::kill_process_if_same(pid, start_time);
  }
};

namespace {

constexpr std::size_t kReadBytes = 8192;
constexpr int kReaderPollMs = 100;

void read_output(std::shared_ptr<RunState> state, platform::UniqueFd fd) {
  std::string carry;
  std::array<char, kReadBytes> buffer{};
  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      if (state->finishing) break;
    }
    pollfd p{fd.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, kReaderPollMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    auto n = platform::read_pty(fd.get(), buffer);
    if (!n || *n == 0) break;
    std::string text = text::decode_utf8_chunk(carry, std::string_view(buffer.data(), *n));
    if (text.empty()) continue;
    std::unique_lock lock(state->mutex);
    state->room.wait(lock, [&] { return state->finishing || state->output.size() < kOutputChunks; });
    if (state->finishing) break;
    state->output.push_back(std::move(text));
    state->wake.notify_all();
  }
  // Bytes of a character the end cut short are dropped.
  std::lock_guard lock(state->mutex);
  state->output_closed = true;
  state->wake.notify_all();
}

void write_input(std::shared_ptr<BoundedQueue<std::string>> input, platform::UniqueFd fd) {
  while (auto bytes = input->pop()) {
    if (!platform::write_all(fd.get(), *bytes)) break;
  }
  input->close();  // typing into a terminal that can take no more fails from now on
}

bool child_exited(const platform::Child& child) {
  pollfd p{child.pidfd(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

class Supervisor {
 public:
  Supervisor(std::shared_ptr<RunState> state, platform::PtyChild pty, const ShellCommandSpec& spec, ShellEventSink sink)
      : state_(std::move(state)),
        pty_(std::move(pty)),
        emulator_(spec.cols, spec.rows, kScrollbackLines),
        timings_(spec.timings),
        sink_(std::move(sink)) {}

  Result<void> start_threads() {
    auto reader_fd = pty_.master.clone();
    if (!reader_fd) return std::unexpected(std::move(reader_fd.error()).context("failed to spawn thread"));
    auto writer_fd = pty_.master.clone();
    if (!writer_fd) return std::unexpected(std::move(writer_fd.error()).context("failed to spawn thread"));
    // Both descriptors first: a thread once started is joined only by run().
    reader_ = std::thread(read_output, state_, std::move(*reader_fd));
    writer_ = std::thread(write_input, state_->input, std::move(*writer_fd));
    return {};
  }

  void run() {
    supervise();
    drain();
    state_->kill_tree();  // whatever the command left running goes
    while (auto piece = take_live_chunk(live_)) (void)sink_(ShellOutput{std::move(*piece)});
    auto final_text = final_screen_text(terminal::screen_text_lines(emulator_));
    std::optional<std::uint32_t> code;
    auto status = pty_.child.wait();
    if (!stop_ && status && status->signal == 0 && status->code >= 0) code = static_cast<std::uint32_t>(status->code);
    release_terminal();
    (void)sink_(ShellFinished{std::move(final_text.text), final_text.truncated, code, stop_});
  }

 private:
  // Until the child has exited: output, stop requests and ticks, none of them starving.
  void supervise() {
    auto next_tick = wendro::Clock::real().now_steady();
    bool output_open = true;
    for (;;) {
      std::deque<std::string> chunks;
      std::deque<StopReason> stops;
      {
        std::unique_lock lock(state_->mutex);
        state_->wake.wait_until(lock, next_tick, [&] {
          return !state_->output.empty() || !state_->stops.empty() || (output_open && state_->output_closed);
        });
        chunks.swap(state_->output);
        stops.swap(state_->stops);
        if (state_->output_closed && state_->output.empty()) output_open = false;
        state_->room.notify_all();
      }
      for (auto& chunk : chunks) {
        state_->activity->touch();
        take_output(chunk);
      }
      for (StopReason reason : stops) stop(reason);
      if (child_exited(pty_.child)) return;
      if (wendro::Clock::real().now_steady() >= next_tick) {
        tick();
        next_tick = wendro::Clock::real().now_steady() + timings_.tick;
      }
    }
  }

  // After the exit: output that follows within the quiet window, each piece opening it again.
  void drain() {
    auto deadline = wendro::Clock::real().now_steady() + timings_.drain_quiet;
    for (;;) {
      std::deque<std::string> chunks;
      {
        std::unique_lock lock(state_->mutex);
        state_->wake.wait_until(lock, deadline, [&] { return !state_->output.empty() || state_->output_closed; });
        if (state_->output.empty()) return;  // quiet for the window, or the output ended
        chunks.swap(state_->output);
        state_->room.notify_all();
      }
      for (auto& chunk : chunks) take_output(chunk);
      deadline = wendro::Clock::real().now_steady() + timings_.drain_quiet;
    }
  }

  void take_output(const std::string& chunk) {
    terminal::feed_terminal(emulator_, chunk);
    live_.append(chunk);
  }

  void stop(StopReason reason) {
    if (!stop_) stop_ = reason;
    state_->kill_tree();
  }

  void tick() {
    while (auto piece = take_live_chunk(live_)) {
      if (!sink_(ShellOutput{std::move(*piece)})) break;
    }
    const bool asks = looks_like_secret_prompt(screen_lines(emulator_, 0, emulator_.rows()));
    if (asks != prompt_) {
      prompt_ = asks;
      (void)sink_(ShellPrompt{asks});
    }
    if (!stop_ && wendro::Clock::real().now_steady() - state_->activity->last() >= timings_.idle_limit) stop(StopReason::timed_out);
  }

  void release_terminal() {
    {
      std::lock_guard lock(state_->mutex);
      state_->finishing = true;
    }
    state_->room.notify_all();
    state_->input->close();
    if (reader_.joinable()) reader_.join();
    // A write to a terminal that a leftover process holds and never reads would block for
    // good: the writer ends on its own once its write returns.
    if (writer_.joinable()) writer_.detach();
    pty_.master = platform::PtyMaster();
  }

  std::shared_ptr<RunState> state_;
  platform::PtyChild pty_;
  terminal::TerminalEmulator emulator_;
  ShellTimings timings_;
  ShellEventSink sink_;
  LiveOutput live_;
  bool prompt_ = false;
  std::optional<StopReason> stop_;
  std::thread reader_, writer_;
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
    case QueuePush::accepted: return {};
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
  state_->wake.notify_all();
}

const std::shared_ptr<ActivityClock>& ShellCommandHandle::activity() const { return state_->activity; }

std::int32_t ShellCommandHandle::pid() const { return state_->pid; }

Result<ShellCommandHandle> start_shell_command(const ShellCommandSpec& spec, ShellEventSink sink) {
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
  auto supervisor = std::make_unique<Supervisor>(state, std::move(*pty), spec, std::move(sink));
  if (auto started = supervisor->start_threads(); !started) return std::unexpected(std::move(started.error()));
  std::thread([s = std::move(supervisor)] { s->run(); }).detach();
  return ShellCommandHandle(std::move(state));
}

}  // namespace wendro::daemon::shell_commands
