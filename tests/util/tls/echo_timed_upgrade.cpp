/*
 * Tries a client WebSocket upgrade over a given stream and returns its error code, which is
 * Beast's timeout error if the limit passes first.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include "tests/util/tls/echo.hpp"
#include "tests/util/tls/echo_websocket.hpp"

namespace wendro::tls::testing {

boost::asio::awaitable<error_code> upgrade_within(net::ByteStream& stream, std::chrono::milliseconds limit) {
  namespace websocket = boost::beast::websocket;
  BeastWebSocket ws(stream);
  // Starts from Beast's suggested client settings and replaces just the handshake limit; the
  // option must be set before the upgrade starts.
  websocket::stream_base::timeout timeout = websocket::stream_base::timeout::suggested(boost::beast::role_type::client);
  timeout.handshake_timeout = limit;
  ws.set_option(timeout);
  auto [ec] = co_await ws.async_handshake("localhost", "/ws", boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return ec;
}

}  // namespace wendro::tls::testing
