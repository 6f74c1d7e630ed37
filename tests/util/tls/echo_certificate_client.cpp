// The echo's certificate client: OpenSSL, as a browser connects.

#include <boost/asio/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "tests/util/tls/echo_client.hpp"

namespace wendro::tls::testing {

boost::asio::awaitable<void> certificate_client(boost::asio::ip::tcp::socket socket, std::string certificate_pem,
                                                std::vector<std::string> messages, ClientLog& log) {
  namespace ssl = boost::asio::ssl;
  ssl::context context(ssl::context::tls_client);
  context.add_certificate_authority(boost::asio::buffer(certificate_pem));
  context.set_verify_mode(ssl::verify_peer);
  boost::beast::websocket::stream<ssl::stream<boost::asio::ip::tcp::socket>> ws(std::move(socket), context);
  std::tie(log.handshake) = co_await ws.next_layer().async_handshake(ssl::stream_base::client,
                                                                     boost::asio::as_tuple(boost::asio::use_awaitable));
  if (log.handshake) co_return;
  co_await echo_client(ws, std::move(messages), log);
}

}  // namespace wendro::tls::testing
