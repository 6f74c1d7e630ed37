// Steps 6 to 8 of a holder's launch.
#include "daemon/pty_holder/daemon_side/new_holder_open.hpp"

#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "util/platform/sys_error.hpp"
#include "util/within.hpp"

namespace wendro::daemon::pty_holder {
namespace asio = boost::asio;

// The hello asks for replay from offset 0, as none of a new holder's output has been seen yet. It
// must stay ahead of the spawn, because open_new_holder reads the answers in that order.
std::string opening_frames(const TerminalStart& start, const std::string& secret) {
  const holder::Frame hello = daemon_hello(secret, std::uint64_t{0});
  const holder::Frame spawn = holder::Spawn{spawn_spec_for(start)};
  return holder::encode_frame(hello) + holder::encode_frame(spawn);
}

Result<void> write_what_fits(int fd, std::string& bytes) {
  std::size_t done = 0;
  // Each send may take only part of the bytes. With 300 to write, a send that takes 200 followed
  // by EAGAIN leaves done at 200, and the last 100 stay in the string for rest_of_opening.
  // MSG_NOSIGNAL turns a closed peer into an error return where SIGPIPE would otherwise end the
  // daemon.
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0) return platform::fail_errno(errno, "writing to the new terminal holder");
    done += static_cast<std::size_t>(n);
  }
  bytes.erase(0, done);
  return {};
}

namespace {

// Both parameters are references, so the caller has to keep the socket and the bytes alive until
// this ends; open_new_holder holds them in its own coroutine frame.
asio::awaitable<Result<HelloAnswer>> rest_and_hello_answer(Socket& socket, const std::string& rest) {
  if (!rest.empty()) {
    boost::system::error_code ec;
    co_await asio::async_write(socket, asio::buffer(rest), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(ec.message());
  }
  co_return co_await read_hello_answer(socket);
}

}  // namespace

asio::awaitable<Result<Opened>> open_new_holder(Socket socket, std::string rest_of_opening) {
  auto hello_arg = rest_and_hello_answer(socket, rest_of_opening);
  auto hello = co_await within(kLaunchDeadline, std::move(hello_arg));
  // The outer optional is empty when the time ran out, the Result inside it carries a failed
  // exchange, and only then comes the answer itself.
  if (!hello) co_return fail("terminal holder handshake timed out");
  if (!*hello) co_return std::unexpected(std::move(hello->error()).context("the new terminal holder did not answer"));
  auto& answer = **hello;
  if (auto* other = std::get_if<OtherProtocol>(&answer)) co_return failf("new terminal holder speaks protocol {}", other->version);
  if (!std::get<holder::HelloOkBody>(answer).state.idle()) co_return fail("new terminal holder already runs a child");
  auto spawned = co_await spawn_answer_in_time(socket);
  if (!spawned) co_return fail("terminal holder spawn timed out");
  if (!*spawned) co_return std::unexpected(std::move(spawned->error()));
  co_return Opened{std::move(socket), **spawned};
}

}  // namespace wendro::daemon::pty_holder
