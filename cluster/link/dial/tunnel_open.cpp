// The stream of a tunnel dial, raced with the dial's deadline.
#include "cluster/link/dial/peer_connect.hpp"
#include "cluster/link/peer_transport.hpp"
#include "util/clock.hpp"
#include "util/within.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;

asio::awaitable<std::optional<Result<std::unique_ptr<net::WebSocket>>>> open_tunnel_stream(
    TunnelDialer& dialer, std::string endpoint, std::optional<std::string> relay,
    std::chrono::steady_clock::time_point deadline) {
  auto opening = dialer.open_peer_stream(endpoint, relay);
  co_return co_await within(deadline - Clock::real().now_steady(), std::move(opening));
}

}  // namespace wendro::cluster
