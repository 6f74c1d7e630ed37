#include "daemon/server/ws/socket_stream.hpp"

#include <sys/socket.h>

#include <array>
#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/clock.hpp"
#include "util/net/teardown_done.hpp"

namespace wendro::daemon::server {
using tcp = boost::asio::ip::tcp;

void SocketStream::close() {
  net::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_both, ec);
  socket_.close(ec);
}

boost::asio::awaitable<std::optional<std::uint8_t>> SocketStream::peek_first_byte() {
  // A client usually sends its first bytes with its connect, before the connection is served:
  // they are looked for before the wait, which would cost a turn of the loop's poll.
  while (socket_.is_open()) {
    std::uint8_t byte = 0;
    auto n = ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 1) co_return byte;
    if (n == 0) co_return std::nullopt;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) co_return std::nullopt;
    auto [ec] = co_await socket_.async_wait(tcp::socket::wait_read, boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return std::nullopt;
  }
  co_return std::nullopt;
}

boost::asio::awaitable<void> SocketStream::close_after_answer(std::chrono::milliseconds linger, bool unread_above) {
  net::error_code ec;
  const std::size_t waiting = socket_.is_open() ? socket_.available(ec) : 0;
  if (ec || (waiting == 0 && !unread_above)) {
    close();
    co_return;
  }
  // The client reads the end of the answer now, whatever it still sends.
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  // One timer bounds the drain: it closes the socket, which ends the read below. It runs on
  // the caller's executor (the connection's strand), as the read's end does: the socket's own
  // may be a pool's.
  auto finished = std::make_shared<bool>(false);
  const auto ex = co_await boost::asio::this_coro::executor;
  wendro::Timer limit(ex, linger);
  limit.async_wait([finished, this](net::error_code wait_ec) {
    if (wait_ec || *finished) return;
    close();
  });
  std::array<char, 16 * 1024> scratch{};
  std::size_t dropped = 0;
  while (socket_.is_open() && dropped < kDrainBytes) {
    auto [rec, n] = co_await socket_.async_read_some(boost::asio::buffer(scratch),
                                                     boost::asio::as_tuple(boost::asio::use_awaitable));
    if (rec) break;
    dropped += n;
  }
  *finished = true;
  limit.cancel();
  close();
}

std::optional<tcp::endpoint> SocketStream::remote() const {
  net::error_code ec;
  auto endpoint = socket_.remote_endpoint(ec);
  if (ec) return std::nullopt;
  return endpoint;
}

void SocketStream::read_some(const net::MutableBuffers& buffers, net::IoHandler handler) {
  socket_.async_read_some(buffers, std::move(handler));
}

void SocketStream::write_some(const net::ConstBuffers& buffers, net::IoHandler handler) {
  socket_.async_write_some(buffers, std::move(handler));
}

void SocketStream::teardown(boost::beast::role_type, net::DoneHandler handler) {
  // The server's side of a closing handshake: nothing more to send, then the close. A close
  // that ends the WebSocket early (a refused sign-in with a frame too large behind it) may leave
  // the client's bytes unread: they are drained first, so that the close frame sent before
  // reaches the client rather than a reset.
  net::error_code ec;
  const std::size_t waiting = socket_.is_open() ? socket_.available(ec) : 0;
  if (ec || waiting == 0) {
    close();
    net::finish_teardown_soon(socket_.get_executor(), std::move(handler), net::error_code{});
    return;
  }
  // On a strand of the socket's executor, so that the drain's timer and its read end in turn;
  // in the daemon that executor is the connection's serving loop, whose one thread every other
  // use of the socket shares.
  auto strand = boost::asio::make_strand(socket_.get_executor());
  boost::asio::co_spawn(
      strand,
      [](SocketStream& self, net::DoneHandler done) -> boost::asio::awaitable<void> {
        co_await self.close_after_answer(kTeardownLinger, false);
        net::finish_teardown_soon(self.socket_.get_executor(), std::move(done), net::error_code{});
      }(*this, std::move(handler)),
      boost::asio::detached);
}

}  // namespace wendro::daemon::server
