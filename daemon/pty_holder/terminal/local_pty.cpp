/*
 * Runs a terminal's input and output as two tasks on the event loop instead of on threads of their
 * own. start_local_terminal_io() puts each descriptor on its own strand and starts both tasks,
 * which share the `over` flag and the signal of the input queue. The input task ends when `over`
 * is set, when the queue is closed and gives nothing more, or when a write fails, and closes the
 * queue on its way out.
 */
#include "daemon/pty_holder/terminal/local_pty.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/pty_holder/terminal/local_pty_output.hpp"
#include "util/platform/process/kill.hpp"

namespace wendro::daemon::pty_holder {
namespace asio = boost::asio;

namespace {

using Descriptor = asio::posix::stream_descriptor;

constexpr std::size_t kJoinLimit = 65536;

const Log& log() {
  static const Log l("wendro_daemon::session::pty_backend");
  return l;
}

asio::awaitable<void> write_input(std::string command, std::shared_ptr<Descriptor> fd, LocalTerminalInput input,
                                  OutputOver over) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    // Listening starts before the checks, so a chunk queued between an empty try_pop() and the
    // wait still wakes this task.
    auto listener = input.queued->listen(executor);
    if (over->load()) break;
    auto first = input.queue->try_pop();
    if (!first) {
      if (input.queue->closed()) break;
      co_await listener.wait();
      continue;
    }
    std::string joined = std::move(*first);
    while (joined.size() < kJoinLimit) {
      auto more = input.queue->try_pop();
      if (!more) break;
      joined += *more;
    }
    boost::system::error_code ec;
    // `joined` lives in the coroutine's frame and so outlasts the wait. A failure lands in `ec`
    // instead of being thrown, so the queue is closed below in that case too.
    co_await asio::async_write(*fd, asio::buffer(joined), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      log().warn("PTY input write failed; no more input is taken", {kv("command", command), kv("error", ec.message())});
      break;
    }
  }
  input.queue->close();
  log().debug("PTY writer ended", {kv("command", command)});
}

Result<std::shared_ptr<Descriptor>> loop_descriptor(const asio::any_io_executor& loop, platform::UniqueFd fd) {
  auto desc = std::make_shared<Descriptor>(asio::make_strand(loop));
  boost::system::error_code ec;
  desc->assign(fd.get(), ec);
  if (ec) return fail(ec.message());
  // Ownership passes only after assign() succeeded: until then `fd` closes the number on failure,
  // afterwards the descriptor does. Without the release both would close it.
  fd.release();
  desc->non_blocking(true, ec);
  if (ec) return fail(ec.message());
  return desc;
}

}  // namespace

Result<void> start_local_terminal_io(const asio::any_io_executor& loop, std::string command, platform::UniqueFd reader,
                                     platform::UniqueFd writer, LocalTerminalInput input, TextSink sink,
                                     std::function<void()> output_ended, OutputRoom room) {
  // Both descriptors are set up before either task starts, so an error returns with nothing
  // running.
  auto read_fd = loop_descriptor(loop, std::move(reader));
  if (!read_fd) return std::unexpected(std::move(read_fd.error()));
  auto write_fd = loop_descriptor(loop, std::move(writer));
  if (!write_fd) return std::unexpected(std::move(write_fd.error()));
  auto over = std::make_shared<std::atomic<bool>>(false);
  // Taken before the moves below: arguments are evaluated in no fixed order, so get_executor()
  // beside std::move() in one call could meet an emptied pointer.
  auto read_executor = (*read_fd)->get_executor();
  auto write_executor = (*write_fd)->get_executor();
  spawn_logged(write_executor, "PTY input", write_input(command, std::move(*write_fd), input, over));
  // The output task also gets the input signal, since an input task waiting for a chunk looks at
  // `over` again only once woken.
  spawn_logged(read_executor, "PTY output",
               read_local_output(command, std::move(*read_fd), std::move(sink), over, input.queued, std::move(output_ended),
                                 std::move(room)));
  return {};
}

Result<void> resize_pty_master(const platform::PtyMaster& master, std::uint16_t rows, std::uint16_t cols) {
  log().debug("PTY resize → calling master.resize()", {kv("cols", cols), kv("rows", rows)});
  if (auto ok = master.set_size({.rows = rows, .cols = cols}); !ok)
    return std::unexpected(std::move(ok.error()).context("PTY resize failed"));
  auto size = master.size();
  if (!size) {
    log().warn("PTY get_size failed after resize", {kv("error", size.error().to_string())});
  } else if (size->rows == rows && size->cols == cols) {
    log().debug("PTY resize verified OK", {kv("cols", cols), kv("rows", rows)});
  } else {
    // Logged with both sizes, yet still a success for the caller: asking for 40 rows by 120
    // columns and reading back 24 by 80 returns no error.
    log().error("PTY resize MISMATCH - master.resize() succeeded but get_size() differs",
                {kv("expected_rows", rows), kv("expected_cols", cols), kv("actual_rows", size->rows), kv("actual_cols", size->cols)});
  }
  return {};
}

// Without a pidfd nothing is killed, even when a pid is given.
void kill_pty_tree(std::optional<pid_t> pid, int killer_pidfd) {
  log().debug("killing PTY child + descendants", {kv("pid", pid ? std::to_string(*pid) : "none")});
  // Walked through the pidfd: after the child was reaped (a session killed after its program
  // ended) its pid may name another process, whose tree must not be killed.
  if (pid && killer_pidfd >= 0) (void)platform::kill_process_tree_of(*pid, killer_pidfd);
  if (killer_pidfd >= 0) ::syscall(SYS_pidfd_send_signal, killer_pidfd, SIGKILL, nullptr, 0);
}

}  // namespace wendro::daemon::pty_holder
