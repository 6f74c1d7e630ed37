#include "util/net/tcp_stream.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include "util/net/transports.hpp"

namespace wendro::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

void TcpByteStream::expires_at(std::optional<Clock::time_point> deadline) {
  timed_ = deadline.has_value();
  if (deadline) stream_.expires_at(*deadline);
  else stream_.expires_never();
}

void TcpByteStream::read_some(const MutableBuffers& buffers, IoHandler handler) {
  stream_.async_read_some(buffers, std::move(handler));
}

void TcpByteStream::write_some(const ConstBuffers& buffers, IoHandler handler) {
  stream_.async_write_some(buffers, std::move(handler));
}

void TcpByteStream::teardown(beast::role_type role, DoneHandler handler) {
  beast::async_teardown(role, stream_, [h = std::move(handler)](error_code ec) mutable { h(ec); });
}

void teardown(beast::role_type, ByteStream& stream, error_code& ec) {
  // Nothing here closes synchronously; a stream asked to is closed at once.
  stream.close();
  ec = {};
}

std::unique_ptr<ByteStream> tcp_byte_stream(tcp::socket socket) {
  return std::make_unique<TcpByteStream>(beast::tcp_stream(std::move(socket)));
}

}  // namespace wendro::net
