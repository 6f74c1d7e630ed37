/*
 * Opens the daemon's side of a conversation with a holder, and can end one. connect_and_hello runs
 * the stages in order: open_holder_socket connects and checks which process serves the socket, and
 * only then does the hello with the secret go out and one answer come back. Failures travel as
 * Result errors, while a holder of another protocol version is an ordinary answer that the caller
 * has to tell apart.
 */
#include "daemon/pty_holder/daemon_side/transport.hpp"

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/platform/private_socket.hpp"
#include "util/platform/process/kill.hpp"
#include "util/version.hpp"
#include "util/within.hpp"

namespace wendro::daemon::pty_holder {
namespace asio = boost::asio;

asio::awaitable<Result<HelloAnswer>> read_hello_answer(Socket& socket) {
  auto answer = co_await read_frame(socket);
  // Two different ends are told apart here: a failed Result is a read or decoding error, an empty
  // optional a connection closed before any answer.
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (!*answer) co_return fail("terminal holder closed the connection");
  holder::Frame& f = **answer;
  if (auto* refused = std::get_if<holder::ErrorBody>(&f)) co_return failf("terminal holder refused: {}", refused->message);
  if (auto* ok = std::get_if<holder::HelloOk>(&f)) {
    // A hello_ok without a body is no error, so that a caller can still act on the connection, as
    // connect_holder does when it terminates such a holder.
    if (!ok->body) co_return HelloAnswer(OtherProtocol{ok->version});
    co_return HelloAnswer(std::move(*ok->body));
  }
  co_return failf("terminal holder answered with frame {}", holder::kind_text(static_cast<std::uint8_t>(holder::kind_of(f))));
}

holder::Hello daemon_hello(std::string secret, std::optional<std::uint64_t> replay_from) {
  return holder::Hello{holder::kProtocolVersion, holder::HelloBody{std::move(secret), std::string(kVersion), replay_from}};
}

namespace {

asio::awaitable<Result<HelloAnswer>> await_holder_answer(Socket& socket, const holder::Hello& hello) {
  if (auto sent = co_await send_frame(socket, hello); !sent) co_return std::unexpected(std::move(sent.error()));
  co_return co_await read_hello_answer(socket);
}

}  // namespace

Result<Socket> open_holder_socket(const asio::any_io_executor& executor, const std::string& endpoint,
                                  const std::optional<ExpectedHolder>& expected) {
  auto fd = platform::connect_private(endpoint);
  if (!fd) return std::unexpected(std::move(fd.error()));
  if (expected) {
    auto peer = platform::peer_credentials(fd->get());
    if (!peer) return std::unexpected(std::move(peer.error()));
    bool same = static_cast<std::uint32_t>(peer->pid) == expected->pid;
    // A pid can be reused once its process ends, so the start time decides when it was recorded.
    // If pid 4100 was recorded with start time 77 and the serving pid 4100 started at 95, the
    // connection is refused.
    if (same && expected->start_time) same = platform::process_start_time(peer->pid) == expected->start_time;
    if (!same) return failf("pipe {} is served by pid {}, not the recorded holder {}", endpoint, peer->pid, expected->pid);
  }
  // The strand keeps the socket's handlers from running at the same time, even on an executor with
  // several threads.
  Socket socket(asio::make_strand(executor));
  boost::system::error_code ec;
  socket.assign(asio::local::stream_protocol(), fd->get(), ec);
  if (ec) return fail(ec.message());
  // Ownership moves only after assign has succeeded. Released earlier, the descriptor would leak
  // on a failed assign; not released at all, it would have two owners.
  fd->release();
  return socket;
}

asio::awaitable<Result<std::pair<Socket, HelloAnswer>>> connect_and_hello(std::string endpoint,
                                                                          std::optional<ExpectedHolder> expected,
                                                                          std::string secret,
                                                                          std::optional<std::uint64_t> replay_from) {
  auto executor = co_await asio::this_coro::executor;
  auto socket = open_holder_socket(executor, endpoint, expected);
  if (!socket)
    co_return std::unexpected(std::move(socket.error()).context(fmt::format("cannot reach the terminal holder at {}", endpoint)));
  const holder::Hello hello = daemon_hello(std::move(secret), replay_from);
  auto await_holder_answer_arg = await_holder_answer(*socket, hello);
  // One time limit covers both the sending and the reading; the connect above has already finished
  // by then.
  auto answer = co_await within(kHandshakeTimeout, std::move(await_holder_answer_arg));
  if (!answer) co_return fail("terminal holder handshake timed out");
  if (!*answer) co_return std::unexpected(std::move(answer->error()));
  co_return std::pair<Socket, HelloAnswer>(std::move(*socket), std::move(**answer));
}

asio::awaitable<void> terminate_holder_quietly(Socket socket) {
  const holder::Frame terminate = holder::Terminate{2000};
  (void)co_await send_frame(socket, terminate);
  // The socket is closed whether or not the frame went out.
  boost::system::error_code ignored;
  socket.close(ignored);
}

}  // namespace wendro::daemon::pty_holder
