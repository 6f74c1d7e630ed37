// The first byte of an inbound connection, raced with the handshake deadline.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cluster/link/inbound/inbound.hpp"
#include "util/clock.hpp"
#include "util/within.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;

// The deadline is turned into the time left from now, so time already spent counts against it. An
// empty result from `within` means the deadline came first; a read error or zero bytes means
// closed.
asio::awaitable<FirstByte> peek_first_byte(asio::ip::tcp::socket& socket, std::chrono::steady_clock::time_point deadline) {
  constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
  char first = 0;
  // message_peek leaves the byte in the socket's buffer, so the TLS handshake that follows still
  // reads the stream from its start.
  auto async_receive_arg = socket.async_receive(asio::buffer(&first, 1), asio::socket_base::message_peek, kTuple);
  auto peeked = co_await within(deadline - Clock::real().now_steady(), std::move(async_receive_arg));
  if (!peeked) co_return FirstByte{.timed_out = true};
  auto [ec, n] = *peeked;
  if (ec || n == 0) co_return FirstByte{.closed = true};
  co_return FirstByte{.byte = first};
}

}  // namespace wendro::cluster
