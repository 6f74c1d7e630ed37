// The echo's client over our TLS stream.

#include <boost/beast/websocket.hpp>

#include "tests/util/tls/echo_client.hpp"
#include "util/tls/stream.hpp"

namespace wendro::tls::testing {

// The TLS handshake is made on the layer beneath the WebSocket before any upgrade is tried. The
// WebSocket lives in this coroutine's frame and echo_client borrows it, so that call is awaited to
// its end here.
boost::asio::awaitable<void> raw_key_client(boost::asio::ip::tcp::socket socket,
                                            std::shared_ptr<const ClientConfig> config,
                                            std::vector<std::string> messages, ClientLog& log) {
  boost::beast::websocket::stream<Stream> ws(std::move(socket), std::move(config));
  std::tie(log.handshake) = co_await ws.next_layer().async_handshake(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (log.handshake) co_return;
  co_await echo_client(ws, std::move(messages), log);
}

}  // namespace wendro::tls::testing
