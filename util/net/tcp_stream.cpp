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
  auto slot = handler.get_cancellation_slot();
  if (!slot.is_connected()) {
    beast::async_teardown(role, stream_, std::move(handler));
    return;
  }
  // Beast's teardown waits for the peer to end its side and, when that wait is cancelled, goes
  // back to waiting. A cancellation closes the connection instead, which is where a teardown
  // ends: the teardown ends at once with operation_aborted. The slot is let go when it ends; a
  // signal given once the stream is gone touches nothing of it.
  auto cancelled = std::make_shared<bool>(false);
  slot.assign([this, life = std::weak_ptr<int>(life_), cancelled](asio::cancellation_type) {
    if (life.expired() || *cancelled) return;
    *cancelled = true;
    stream_.close();
  });
  beast::async_teardown(role, stream_, [h = std::move(handler), slot, cancelled](error_code ec) mutable {
    slot.clear();
    h(*cancelled ? error_code(asio::error::operation_aborted) : ec);
  });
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
