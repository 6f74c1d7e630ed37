/*
 * Performs the server side of the WebSocket upgrade and returns its outcome as an error code
 * rather than throwing.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include "tests/util/tls/echo_websocket.hpp"

namespace wendro::tls::testing {

boost::asio::awaitable<boost::system::error_code> accept_websocket(BeastWebSocket& ws) {
  auto [ec] = co_await ws.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return ec;
}

}  // namespace wendro::tls::testing
