// The TLS ByteStream: our TLS stream over the TCP one, compiled here alone.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/net/tcp_stream.hpp"
#include "util/net/transports.hpp"
#include "util/tls/stream.hpp"

namespace wendro::net {
namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

class TlsByteStream final : public ByteStream {
 public:
  TlsByteStream(beast::tcp_stream tcp, std::shared_ptr<const tls::ClientConfig> config)
      : stream_(std::move(tcp), std::move(config)) {}
  executor_type get_executor() override { return stream_.get_executor(); }
  void expires_at(std::optional<Clock::time_point> deadline) override {
    if (deadline) stream_.next_layer().expires_at(*deadline);
    else stream_.next_layer().expires_never();
  }
  void close() override { stream_.next_layer().close(); }
  tls::basic_stream<beast::tcp_stream>& tls() { return stream_; }

 protected:
  void read_some(const MutableBuffers& buffers, IoHandler handler) override {
    stream_.async_read_some(buffers, [h = std::move(handler)](error_code ec, std::size_t n) mutable { h(ec, n); });
  }
  void write_some(const ConstBuffers& buffers, IoHandler handler) override {
    stream_.async_write_some(buffers, [h = std::move(handler)](error_code ec, std::size_t n) mutable { h(ec, n); });
  }
  void teardown(beast::role_type role, DoneHandler handler) override {
    tls::async_teardown(role, stream_, [h = std::move(handler)](error_code ec) mutable { h(ec); });
  }

 private:
  tls::basic_stream<beast::tcp_stream> stream_;
};

}  // namespace

asio::awaitable<StreamResult> start_tls_client(std::unique_ptr<ByteStream> tcp,
                                               std::shared_ptr<const tls::ClientConfig> config) {
  auto* plain = dynamic_cast<TcpByteStream*>(tcp.get());
  if (!plain) co_return StreamResult{asio::error::invalid_argument, nullptr};
  auto stream = std::make_unique<TlsByteStream>(std::move(plain->tcp()), std::move(config));
  auto [ec] = co_await stream->tls().async_handshake(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return StreamResult{ec, nullptr};
  co_return StreamResult{error_code{}, std::move(stream)};
}

}  // namespace wendro::net
