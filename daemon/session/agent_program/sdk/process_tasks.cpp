// The tasks of a spawned SDK agent program: its two line readers, the watch of its end and the
// containment of its process tree (spawn_sdk_process in daemon/session/agent_program/sdk/process.cpp starts them).

#include "daemon/session/agent_program/sdk/process_tasks.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <random>
#include <tuple>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "daemon/session/output/pacing.hpp"
#include "daemon/session/events.hpp"
#include "util/clock.hpp"
#include "util/own_strand.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::session {

namespace asio = boost::asio;

namespace {

using Descriptor = asio::posix::stream_descriptor;

// A descriptor of ours on the task's executor, non-blocking; none (with the reason logged) when
// the loop would not take it.
std::optional<Descriptor> on_loop(const asio::any_io_executor& executor, platform::UniqueFd fd, std::string_view what) {
  Descriptor descriptor(executor);
  boost::system::error_code ec;
  descriptor.assign(fd.get(), ec);
  if (!ec) fd.release();
  if (!ec) descriptor.non_blocking(true, ec);
  if (!ec) return descriptor;
  sdk_backend_log().error("cannot watch an agent program's descriptor", {kv("descriptor", std::string(what)), kv("error", ec.message())});
  return std::nullopt;
}

// Reads `fd` to its end through an 8 KiB buffer and hands each line on. While a reader that must
// see every line (the agent's capture) is a ring's budget behind, the next read waits: the
// program's pipe fills and the program waits, instead of the capture losing lines.
asio::awaitable<void> read_lines(platform::UniqueFd fd, SessionOutput output, std::function<void(std::string)> on_line,
                                 std::string_view what, const std::function<void(std::size_t)>& took) {
  LineSplitter splitter(kMaxAgentLine, on_line, [&output](std::size_t size) {
    publish_output_chunk(output, stderr_record(fmt::format("wendro: the agent wrote an output line of {} bytes, more than the {} "
                                              "bytes a line may hold; the line was dropped",
                                              size, kMaxAgentLine),
                                  false));
  });
  auto executor = co_await asio::this_coro::executor;
  auto stream = on_loop(executor, std::move(fd), what);
  if (!stream) co_return;  // the descriptor closes: the program sees a broken pipe
  std::string buffer(8192, '\0');
  SharedOutputRing& ring = *output.ring;
  for (;;) {
    co_await async_wait_for_reliable_readers(ring);
    boost::system::error_code ec;
    const std::size_t n = co_await stream->async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;  // the end of the stream, or a read error
    splitter.feed(std::string_view(buffer.data(), n));
    if (took) took(n);
  }
  splitter.finish();
}

// The bytes a pipe holds now; none when it cannot be asked.
std::optional<std::uint64_t> bytes_waiting(const platform::UniqueFd& probe) {
  int n = 0;
  if (!probe || ::ioctl(probe.get(), FIONREAD, &n) != 0 || n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

// Waits until each reader has taken everything the ended program wrote: the end of its pipe,
// or (for a pipe a descendant holds open) the bytes it had taken plus those the pipe held at
// the program's end, then at most kDrainLimit more for the pipe's end. A reader held back by a
// reader of the session's output still owes bytes and is waited for: reporting the exit before
// it would put the turn's end before the program's last lines.
asio::awaitable<void> wait_for_readers(ReaderDrain& drain, const asio::any_io_executor& executor) {
  std::array<std::uint64_t, 2> owed{};
  for (std::size_t i = 0; i < drain.readers.size(); ++i) {
    auto& reader = drain.readers[i];
    // Taken before the pipe is asked: a read that falls between the two makes the sum smaller,
    // never larger than what will come.
    const std::uint64_t taken = reader.taken.load();
    owed[i] = taken + bytes_waiting(reader.probe).value_or(0);
    reader.probe.reset();
  }
  auto owing = [&] {
    for (std::size_t i = 0; i < drain.readers.size(); ++i)
      if (!drain.readers[i].ended.load() && drain.readers[i].taken.load() < owed[i]) return true;
    return false;
  };
  std::optional<wendro::Clock::SteadyTime> ends_by;
  for (;;) {
    auto listener = drain.done.listen(executor);
    if (drain.open.load() == 0) co_return;
    if (owing()) {
      (void)co_await listener.wait();
      continue;
    }
    if (!ends_by) ends_by = wendro::Clock::real().now_steady() + kDrainLimit;
    const std::optional<wendro::Clock::SteadyTime> until = ends_by;
    if (!co_await listener.wait(until)) co_return;
  }
}

// Which of the two is ready now: the child's end, the kill signal.
std::pair<bool, bool> ready_now(int pidfd, int kill) {
  struct pollfd fds[2] = {{pidfd, POLLIN, 0}, {kill, POLLIN, 0}};
  while (::poll(fds, 2, 0) < 0 && errno == EINTR) {
  }
  return {fds[0].revents != 0, fds[1].revents != 0};
}

// Blocks until the child's end or the kill signal; for a loop that cannot watch the descriptors.
std::pair<bool, bool> wait_blocking(int pidfd, int kill) {
  for (;;) {
    struct pollfd fds[2] = {{pidfd, POLLIN, 0}, {kill, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[0].revents != 0 || fds[1].revents != 0) return {fds[0].revents != 0 || n < 0, fds[1].revents != 0};
  }
}

}  // namespace

asio::awaitable<void> watch_sdk_exit(std::shared_ptr<ExitWatch> w) {
  const auto& log = sdk_backend_log();
  auto executor = co_await asio::this_coro::executor;
  auto& pool = *w->blocking;
  bool ended = false, kill = false;
  {
    // The loop watches a pidfd of its own: the loop makes what it watches non-blocking, which a
    // copy would share with the child's, whose blocking reap would then fail. The child is not
    // reaped before this watch ends, so its pid is still its own.
    const int own_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, w->child.pid(), 0));
    auto pidfd = on_loop(executor, platform::UniqueFd(own_pidfd), "pidfd");
    auto killfd = on_loop(executor, platform::UniqueFd(::fcntl(w->kill.get(), F_DUPFD_CLOEXEC, 3)), "kill signal");
    bool watched = pidfd && killfd;
    if (watched) {
      using namespace asio::experimental::awaitable_operators;
      auto failed = [](const boost::system::error_code& ec) { return ec && ec != asio::error::operation_aborted; };
      for (;;) {
        std::tie(ended, kill) = ready_now(w->child.pidfd(), w->kill.get());
        if (ended || kill) break;
        boost::system::error_code pid_ec, kill_ec;
        auto async_wait_arg = pidfd->async_wait(Descriptor::wait_read, asio::redirect_error(asio::use_awaitable, pid_ec)) ||
                        killfd->async_wait(Descriptor::wait_read, asio::redirect_error(asio::use_awaitable, kill_ec));
        (void)co_await on_own_strand(std::move(async_wait_arg));
        if (failed(pid_ec) || failed(kill_ec)) {
          watched = false;
          break;
        }
      }
    }
    if (!watched) {
      auto both = [&w] { return wait_blocking(w->child.pidfd(), w->kill.get()); };
      std::tie(ended, kill) = co_await run_blocking(pool, both);
    }
  }
  thread_local std::minstd_rand coin(std::random_device{}());
  const bool killed = kill && (!ended || coin() % 2 == 0);
  ExitReport code;
  if (killed) {
    log.info("killing SDK process");
    auto kill_and_reap = [&w] { return w->child.kill(); };
    auto status = co_await run_blocking(pool, kill_and_reap);
    if (status) code = exit_code_of(status->code, status->signal);
  } else {
    auto reap = [&w] { return w->child.wait(); };
    auto status = co_await run_blocking(pool, reap);
    if (status) code = exit_code_of(status->code, status->signal);
  }
  // Nothing the tap follows outlives the program.
  if (w->event_tap) w->event_tap->end();
  co_await wait_for_readers(*w->drain, executor);
  w->exited->store(true);
  // The receiver may block (the session's input lock): on the pool.
  auto report = [&w, &code] {
    w->completion.set_value(code);
    return true;
  };
  co_await run_blocking(pool, report);
  if (!code)
    log.warn("SDK process terminated without exit code (signal?)", {kv("claude_bin", w->program)});
  else if (*code != 0)
    log.warn("SDK process exited with non-zero code", {kv("exit_code", *code), kv("claude_bin", w->program)});
  else
    log.info("SDK process exited normally", {kv("exit_code", 0)});
}

asio::awaitable<void> contain_program(platform::Workload workload, asio::thread_pool& pool) {
  static const Log log("wendro_daemon::priority");
  auto pass = [&workload] {
    platform::contain_workload_tree(workload);
    return true;
  };
  co_await run_blocking(pool, pass);
  log.debug("contained spawned workload process tree",
            {kv("root_pid", workload.root_pid), kv("kind", "sdk"), kv("workload_id", workload.id)});
  for (int i = 0; i < platform::kContainmentPasses; ++i) {
    co_await wendro::Clock::real().wait_for(platform::kContainmentInterval);
    co_await run_blocking(pool, pass);
  }
}

asio::awaitable<void> read_sdk_stdout(platform::UniqueFd out, StdoutLineSink sink, std::shared_ptr<ReaderDrain> drain) {
  std::function<void(std::string)> on_line = [&sink](std::string line) { handle_sdk_stdout_line(sink, std::move(line)); };
  std::function<void(std::size_t)> took;
  if (drain) took = [&drain](std::size_t n) { drain->took(ReaderDrain::kStdout, n); };
  SessionOutput output = sink.output;
  co_await read_lines(std::move(out), std::move(output), std::move(on_line), "standard output", took);
}

asio::awaitable<void> read_sdk_stderr(platform::UniqueFd err, StderrLineSink sink, std::shared_ptr<ReaderDrain> drain) {
  std::function<void(std::string)> on_line = [&sink](std::string line) { handle_sdk_stderr_line(sink, line); };
  std::function<void(std::size_t)> took;
  if (drain) took = [&drain](std::size_t n) { drain->took(ReaderDrain::kStderr, n); };
  SessionOutput output = sink.output;
  co_await read_lines(std::move(err), std::move(output), std::move(on_line), "standard error", took);
}

asio::awaitable<void> read_sdk_stdout(platform::UniqueFd out, StdoutLineSink sink) {
  return read_sdk_stdout(std::move(out), std::move(sink), nullptr);
}

asio::awaitable<void> read_sdk_stderr(platform::UniqueFd err, StderrLineSink sink) {
  return read_sdk_stderr(std::move(err), std::move(sink), nullptr);
}

}  // namespace wendro::daemon::session
