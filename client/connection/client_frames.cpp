#include "client/connection/client_frames.hpp"

#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "util/net/direct_socket.hpp"

namespace wendro::client {

void append_client_frame(std::string& out, std::uint8_t opcode, std::string_view payload,
                         const std::array<std::uint8_t, 4>& mask) {
  const std::size_t size = payload.size();
  out.reserve(out.size() + size + 14);
  out.push_back(static_cast<char>(0x80 | opcode));
  if (size < 126) {
    out.push_back(static_cast<char>(0x80 | size));
  } else if (size <= 0xffff) {
    out.push_back(static_cast<char>(0x80 | 126));
    out.push_back(static_cast<char>(size >> 8));
    out.push_back(static_cast<char>(size & 0xff));
  } else {
    out.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xff));
  }
  for (auto b : mask) out.push_back(static_cast<char>(b));
  const std::size_t start = out.size();
  out.append(payload);
  for (std::size_t i = 0; i < size; ++i) out[start + i] = static_cast<char>(out[start + i] ^ mask[i % 4]);
}

boost::asio::awaitable<net::error_code> write_frames(net::ByteStream& stream, std::string bytes) {
  std::size_t sent = 0;
  auto* direct = dynamic_cast<net::DirectSocket*>(&stream);
  if (net::TcpSocket* socket = direct && !stream.holding_writes() ? direct->direct_socket() : nullptr) {
    // Never blocks: what the socket does not take now goes through the stream below.
    for (;;) {
      const ssize_t n = ::send(socket->native_handle(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0) {
        sent = static_cast<std::size_t>(n);
        break;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      co_return net::error_code(errno, boost::system::system_category());
    }
    if (sent == bytes.size()) co_return net::error_code{};
  }
  auto [ec, n] = co_await boost::asio::async_write(stream, boost::asio::buffer(bytes.data() + sent, bytes.size() - sent),
                                                   boost::asio::as_tuple(boost::asio::use_awaitable));
  (void)n;
  co_return ec;
}

}  // namespace wendro::client
