// The echo's certificate client: OpenSSL, as a browser connects.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "tests/util/tls/echo.hpp"

namespace wendro::tls::testing {
namespace {

namespace ssl = boost::asio::ssl;
using SslStream = ssl::stream<boost::asio::ip::tcp::socket>;

// Adapts an Asio SSL stream to net::ByteStream, so that echo_client can run over OpenSSL's client
// just as it runs over TlsByteStream.
class OpenSslByteStream final : public net::ByteStream {
 public:
  OpenSslByteStream(boost::asio::ip::tcp::socket socket, ssl::context& context) : stream_(std::move(socket), context) {}
  executor_type get_executor() override { return stream_.get_executor(); }
  // The deadline is dropped: an operation here ends by completing, by failing or through close(),
  // not by time.
  void expires_at(std::optional<Clock::time_point>) override {}
  void close() override { stream_.next_layer().close(); }
  SslStream& ssl() { return stream_; }

 protected:
  void read_some(const net::MutableBuffers& buffers, net::IoHandler handler) override {
    stream_.async_read_some(buffers, std::move(handler));
  }
  void write_some(const net::ConstBuffers& buffers, net::IoHandler handler) override {
    stream_.async_write_some(buffers, std::move(handler));
  }
  // Beast's teardown for an SSL stream runs the TLS shutdown. The lambda is mutable so that the
  // handler moved into it can be called as a non-const object.
  void teardown(boost::beast::role_type role, net::DoneHandler handler) override {
    boost::beast::async_teardown(role, stream_, [h = std::move(handler)](error_code ec) mutable { h(ec); });
  }

 private:
  SslStream stream_;
};

}  // namespace

boost::asio::awaitable<void> certificate_client(boost::asio::ip::tcp::socket socket, std::string certificate_pem,
                                                std::vector<std::string> messages, ClientLog& log) {
  ssl::context context(ssl::context::tls_client);
  // A self-signed certificate is its own issuer, so it has to be added as an authority; otherwise
  // verify_peer would fail the handshake.
  context.add_certificate_authority(boost::asio::buffer(certificate_pem));
  context.set_verify_mode(ssl::verify_peer);
  auto stream = std::make_unique<OpenSslByteStream>(std::move(socket), context);
  std::tie(log.handshake) =
      co_await stream->ssl().async_handshake(ssl::stream_base::client, boost::asio::as_tuple(boost::asio::use_awaitable));
  // A failed handshake leaves log.upgrade and log.close as they were, so a reader of the log must
  // look at log.handshake first.
  if (log.handshake) co_return;
  co_await echo_client(std::move(stream), std::move(messages), log);
}

}  // namespace wendro::tls::testing
