#include "daemon/auth/deadline_reader.hpp"

#include <functional>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/server/ws/socket_stream.hpp"
#include "util/clock.hpp"
#include "util/net/transports.hpp"

namespace wendro::daemon {
namespace asio = boost::asio;

namespace {
// The turns the read is given before its deadline is armed.
constexpr int kQuickTurns = 4;
}  // namespace

// Shared with the read coroutine, which may finish after the handshake stopped waiting.
struct DeadlineReader::State {
  explicit State(asio::any_io_executor ex) : signal(ex) {}
  Timer signal;  // cancelled when the read completes
  bool pending = false;
  std::optional<std::pair<net::error_code, net::WebSocket::Message>> result;
};

DeadlineReader::DeadlineReader(net::WebSocket& ws)
    : ws_(ws), state_(std::make_shared<State>(ws.stream().get_executor())) {}

DeadlineReader::~DeadlineReader() = default;

asio::awaitable<DeadlineRead> DeadlineReader::next(std::chrono::milliseconds timeout) {
  auto state = state_;
  state->result.reset();
  state->pending = true;
  auto ex = co_await asio::this_coro::executor;
  spawn_logged(ex, "handshake reader", [](net::WebSocket& ws, std::shared_ptr<State> s) -> asio::awaitable<void> {
    auto r = co_await ws.read();
    s->result = std::move(r);
    s->pending = false;
    s->signal.cancel();
  }(ws_, state));
  // A client usually sends its message with no pause (a sign-in right after the upgrade): a
  // read of bytes already here ends within a few turns of the loop, and then needs no timer,
  // whose arming and cancelling are a system call each.
  for (int turn = 0; turn < kQuickTurns && !state->result; ++turn) co_await asio::post(asio::use_awaitable);
  if (!state->result) {
    state->signal.expires_after(timeout);
    auto [ec] = co_await state->signal.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ec;
  }
  if (!state->result) co_return ReadTimedOut{};
  auto [read_ec, message] = std::move(*state->result);
  if (read_ec) co_return ReadEnded{read_ec};
  co_return std::move(message);
}

asio::awaitable<void> DeadlineReader::close_and_drain() {
  auto state = state_;
  std::function<asio::awaitable<void>()> read_ended = [state]() -> asio::awaitable<void> {
    while (state->pending) {
      state->signal.expires_after(std::chrono::seconds(5));
      auto [ec] = co_await state->signal.async_wait(asio::as_tuple(asio::use_awaitable));
      if (!ec) break;  // the transport never ended the read; give up waiting
    }
  };
  // A client still sending when its time ran out (a slow link) must read the refusal rather
  // than the reset a close with its bytes unread sends: what it sends is drained for a moment
  // first, beside the outstanding read, which takes its share. A TLS stream takes one read at
  // a time: its drain follows the outstanding read.
  net::ByteStream& stream = ws_.stream();
  if (auto* socket = dynamic_cast<server::SocketStream*>(&stream)) {
    co_await socket->close_after_answer(server::SocketStream::kTeardownLinger, true);
  } else if (!co_await net::close_tls_after_answer(stream, server::SocketStream::kTeardownLinger,
                                                   server::SocketStream::kDrainBytes, read_ended)) {
    stream.close();
  }
  co_await read_ended();
}

}  // namespace wendro::daemon
