// The TCP connection of a dial, to the resolved addresses before the dial's deadline.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cluster/link/dial/peer_connect.hpp"
#include "cluster/link/peer_transport.hpp"
#include "util/clock.hpp"
#include "util/within.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

asio::awaitable<Result<asio::ip::tcp::socket>> connect_peer_tcp(std::string address, asio::strand<asio::any_io_executor> strand,
                                                               asio::ip::tcp::resolver::results_type endpoints,
                                                               std::chrono::steady_clock::time_point deadline) {
  // Binding the socket to the strand keeps its completion handlers from running at the same time.
  asio::ip::tcp::socket tcp(strand);
  // Tries the endpoints in turn until one connects, and the single limit below covers all the
  // attempts together.
  auto async_connect_arg = asio::async_connect(tcp, endpoints, kTuple);
  // Waits only for what resolving has left of the dial's deadline. An empty result means the time
  // ran out; otherwise it holds the error code and the endpoint reached.
  auto connected = co_await within(deadline - Clock::real().now_steady(), std::move(async_connect_arg));
  if (!connected) co_return failf("connecting to peer at {}: timed out", address);
  if (auto [cec, ep] = *connected; cec) co_return failf("connecting to peer at {}: {}", address, cec.message());
  configure_peer_socket(tcp);
  // The socket can only be moved, so it is moved explicitly into the result.
  co_return std::move(tcp);
}

}  // namespace wendro::cluster
