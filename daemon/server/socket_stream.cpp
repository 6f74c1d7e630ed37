#include "daemon/server/socket_stream.hpp"

#include <boost/asio/post.hpp>

namespace wendro::daemon::server {
using tcp = boost::asio::ip::tcp;

void SocketStream::close() {
  net::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_both, ec);
  socket_.close(ec);
}

void SocketStream::read_some(const net::MutableBuffers& buffers, net::IoHandler handler) {
  socket_.async_read_some(buffers, std::move(handler));
}

void SocketStream::write_some(const net::ConstBuffers& buffers, net::IoHandler handler) {
  socket_.async_write_some(buffers, std::move(handler));
}

void SocketStream::teardown(boost::beast::role_type, net::DoneHandler handler) {
  // The server's side of a closing handshake: nothing more to send, then the close.
  close();
  boost::asio::post(socket_.get_executor(), [h = std::move(handler)]() mutable { h(net::error_code{}); });
}

}  // namespace wendro::daemon::server
