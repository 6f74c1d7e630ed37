// The node's WebSocket accept, compiled apart from its message loop.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include "tests/util/client_auth/tls_node.hpp"

namespace wendro::client_auth::testing {

boost::asio::awaitable<net::error_code> accept_websocket(NodeWebSocket& ws) {
  auto [ec] = co_await ws.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return ec;
}

}  // namespace wendro::client_auth::testing
