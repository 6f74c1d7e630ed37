// The first byte of an inbound connection, raced with the handshake deadline's timer: the race
// is this file's own, as it is the heaviest code of the inbound side to compile.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cluster/link/inbound.hpp"
#include "util/own_strand.hpp"
#include "util/clock.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<FirstByte> peek_first_byte(asio::ip::tcp::socket& socket, std::chrono::steady_clock::time_point deadline) {
  constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
  char first = 0;
  wendro::Timer timer(socket.get_executor(), deadline);
  auto peeked = co_await on_own_strand(
      socket.async_receive(asio::buffer(&first, 1), asio::socket_base::message_peek, kTuple) || timer.async_wait(kTuple));
  if (peeked.index() == 1) co_return FirstByte{.timed_out = true};
  auto [ec, n] = std::get<0>(peeked);
  if (ec || n == 0) co_return FirstByte{.closed = true};
  co_return FirstByte{.byte = first};
}

}  // namespace wendro::cluster
