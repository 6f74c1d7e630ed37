// The stream of a tunnel dial, raced with the dial's deadline: the race is this file's own, as it
// is the heaviest code of the tunnel dial to compile.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cluster/link/peer_connect.hpp"
#include "cluster/link/peer_transport.hpp"
#include "util/own_strand.hpp"
#include "util/clock.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<std::optional<Result<std::unique_ptr<net::ByteStream>>>> open_tunnel_stream(
    TunnelDialer& dialer, std::string endpoint, std::optional<std::string> relay,
    std::chrono::steady_clock::time_point deadline) {
  constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
  auto opening = dialer.open_stream(endpoint, relay);
  wendro::Timer timer(co_await asio::this_coro::executor, deadline);
  auto opened = co_await on_own_strand(std::move(opening) || timer.async_wait(kTuple));
  if (opened.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(opened));
}

}  // namespace wendro::cluster
