#include "daemon/session/agent_program/server/end_wait.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/logging.hpp"
#include "util/clock.hpp"
#include "util/own_strand.hpp"

namespace wendro::daemon::session {

namespace asio = boost::asio;
using Descriptor = asio::posix::stream_descriptor;

namespace {

// How often a watch that the loop would not take looks again.
constexpr auto kUnwatchedPoll = std::chrono::milliseconds(50);

// Which of the two is ready now: the child's end, the stop request.
std::pair<bool, bool> ready_now(int pidfd, int stop) {
  struct pollfd fds[2] = {{pidfd, POLLIN, 0}, {stop, POLLIN, 0}};
  while (::poll(fds, 2, 0) < 0 && errno == EINTR) {
  }
  return {fds[0].revents != 0, fds[1].revents != 0};
}

}  // namespace

asio::awaitable<ServerEnd> first_server_end(platform::Child& child, WakePipe& stop, TurnDone& done) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  // The loop watches a pidfd of its own: the loop makes what it watches non-blocking, which a
  // copy would share with the child's, whose blocking reap would then fail. The child is not
  // reaped before this watch ends, so its pid is still its own.
  std::string why;
  const int own_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0));
  auto pidfd = descriptor_on_loop(executor, platform::UniqueFd(own_pidfd), why);
  auto stopfd = descriptor_on_loop(executor, platform::UniqueFd(::fcntl(stop.read_fd(), F_DUPFD_CLOEXEC, 3)), why);
  bool watched = pidfd && stopfd;
  if (!watched) Log("wendro_daemon::session::server_backend").error("cannot watch a server's end", {kv("error", why)});
  auto failed = [](const boost::system::error_code& ec) { return ec && ec != asio::error::operation_aborted; };
  for (;;) {
    auto listener = done.listen(executor);
    if (done.outcome()) co_return ServerEnd::finished;
    const auto ready = ready_now(child.pidfd(), stop.read_fd());
    if (ready.second) co_return ServerEnd::stopped;
    if (ready.first) co_return ServerEnd::ended;
    if (!watched) {
      co_await wendro::Clock::real().wait_for(kUnwatchedPoll);
      continue;
    }
    boost::system::error_code pid_ec, stop_ec;
    auto async_wait_arg = pidfd->async_wait(Descriptor::wait_read, asio::redirect_error(asio::use_awaitable, pid_ec)) ||
                    stopfd->async_wait(Descriptor::wait_read, asio::redirect_error(asio::use_awaitable, stop_ec)) ||
                    listener.wait();
    (void)co_await on_own_strand(std::move(async_wait_arg));
    if (failed(pid_ec) || failed(stop_ec)) watched = false;
  }
}

}  // namespace wendro::daemon::session
