// The TCP connection of a dial, to the resolved addresses before the dial's deadline: the race
// with the deadline's timer is this file's own, as it is the heaviest code of the dial to compile.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cluster/link/peer_connect.hpp"
#include "cluster/link/peer_transport.hpp"
#include "util/own_strand.hpp"
#include "util/clock.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

asio::awaitable<Result<asio::ip::tcp::socket>> connect_peer_tcp(std::string address, asio::strand<asio::any_io_executor> strand,
                                                               asio::ip::tcp::resolver::results_type endpoints,
                                                               std::chrono::steady_clock::time_point deadline) {
  asio::ip::tcp::socket tcp(strand);
  wendro::Timer timer(strand, deadline);
  auto connected = co_await on_own_strand(asio::async_connect(tcp, endpoints, kTuple) || timer.async_wait(kTuple));
  if (connected.index() == 1) co_return failf("connecting to peer at {}: timed out", address);
  if (auto [cec, ep] = std::get<0>(connected); cec) co_return failf("connecting to peer at {}: {}", address, cec.message());
  configure_peer_socket(tcp);
  co_return std::move(tcp);
}

}  // namespace wendro::cluster
