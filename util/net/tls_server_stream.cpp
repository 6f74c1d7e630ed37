// The server's TLS ByteStream: our TLS stream over another ByteStream (the accepted socket with
// its deadline), compiled here alone.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/net/transports.hpp"
#include "util/tls/stream.hpp"

namespace wendro::net {
namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

// Speaks the server side of TLS over a ByteStream it owns. Reads, writes and teardown go through
// stream_, while deadlines, the executor and close act on inner_ directly, so an expiring
// transport ends a TLS operation too. start_tls_server wraps the accepted stream and hands it out
// once the handshake has succeeded.
class TlsServerByteStream final : public ByteStream {
 public:
  TlsServerByteStream(std::unique_ptr<ByteStream> inner, tls::ServerChoice choice)
      : inner_(std::move(inner)), stream_(*inner_, std::move(choice)) {}
  executor_type get_executor() override { return inner_->get_executor(); }
  void expires_at(std::optional<Clock::time_point> deadline) override { inner_->expires_at(deadline); }
  void close() override { inner_->close(); }
  tls::basic_stream<ByteStream&>& tls() { return stream_; }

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
  // Must stay declared before stream_, which refers to *inner_: it is built first and destroyed
  // last.
  std::unique_ptr<ByteStream> inner_;
  tls::basic_stream<ByteStream&> stream_;
};

}  // namespace

asio::awaitable<TlsAccepted> start_tls_server(std::unique_ptr<ByteStream> inner, tls::ServerChoice choice) {
  auto stream = std::make_unique<TlsServerByteStream>(std::move(inner), std::move(choice));
  auto [ec] = co_await stream->tls().async_handshake(asio::as_tuple(asio::use_awaitable));
  if (ec) {
    // Ownership of the transport came in with the call, so a failed handshake closes it here and
    // the caller gets only the error.
    stream->close();
    co_return TlsAccepted{ec, nullptr, false};
  }
  // Read before the return: its braces evaluate left to right, so a call in third place would use
  // the pointer already moved from.
  bool certificate = stream->tls().certificate_tls();
  co_return TlsAccepted{error_code{}, std::move(stream), certificate};
}

}  // namespace wendro::net
