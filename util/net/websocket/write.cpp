// Text and binary messages out: one write operation, the frame kind set before it; or, on the
// server's side of a plain socket, one system call made by the caller.
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <exception>

#include <boost/asio/write.hpp>

#include "util/net/websocket/impl.hpp"

namespace wendro::net {
namespace asio = boost::asio;

namespace {
// One message written by Beast, which completes the caller's wait itself: no coroutine frame of
// the write's own. The frame kind is set when the wait starts, as the write then starts.
// (An exception_ptr first makes the wait's result the error_code rather than a throw.)
template <class Impl>
asio::awaitable<error_code> write_message(Impl* impl, bool text, std::string_view bytes) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, error_code)>(
      [impl, text](auto handler, asio::const_buffer buffer) {
        auto finish = [](auto h, error_code ec, std::size_t) { std::move(h)(std::exception_ptr{}, ec); };
        impl->ws->text(text);
        impl->ws->async_write(buffer, websocket_detail::Reshaped{std::move(handler), finish});
      },
      asio::use_awaitable, asio::const_buffer(bytes.data(), bytes.size()));
}

// The header of a server's frame holding a whole message: final, unmasked, no extension bits
// (no extension is ever negotiated), the length in 7, 16 or 64 bits. Its size.
std::size_t server_frame_header(bool text, std::size_t length, std::array<unsigned char, 10>& out) {
  out[0] = 0x80 | (text ? 0x1 : 0x2);
  if (length < 126) {
    out[1] = static_cast<unsigned char>(length);
    return 2;
  }
  if (length <= 0xffff) {
    out[1] = 126;
    out[2] = static_cast<unsigned char>(length >> 8);
    out[3] = static_cast<unsigned char>(length);
    return 4;
  }
  out[1] = 127;
  for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<unsigned char>(static_cast<std::uint64_t>(length) >> (56 - 8 * i));
  return 10;
}
}  // namespace

asio::awaitable<error_code> WebSocket::write_text(std::string_view text) {
  if (impl_->channel) return impl_->channel->write(true, text);
  return write_message(impl_.get(), true, text);
}

asio::awaitable<error_code> WebSocket::write_binary(std::string_view bytes) {
  if (impl_->channel) return impl_->channel->write(false, bytes);
  return write_message(impl_.get(), false, bytes);
}

// Sent as the frame Beast would send for it (a message up to its write buffer is one frame),
// so the peer sees the same bytes whichever way a message goes.
WebSocket::WrittenNow WebSocket::try_write_now(bool text, std::string_view bytes) {
  Impl& impl = *impl_;
  if (impl.channel || !impl.server || bytes.size() > websocket_detail::kWriteBuffer) return WrittenNow::none;
  // Closing (either side's close frame), closed or failed: Beast's write tells the caller so.
  if (!impl.ws->is_open()) return WrittenNow::none;
  WireStream& wire = impl.ws->next_layer();
  TcpSocket* socket = wire.idle_direct_socket();
  if (!socket) return WrittenNow::none;
  std::array<unsigned char, 10> header{};
  const std::size_t header_size = server_frame_header(text, bytes.size(), header);
  std::array<iovec, 2> parts{iovec{header.data(), header_size},
                             iovec{const_cast<char*>(bytes.data()), bytes.size()}};
  msghdr message{};
  message.msg_iov = parts.data();
  message.msg_iovlen = bytes.empty() ? 1 : 2;
  ssize_t sent = 0;
  do {
    sent = ::sendmsg(socket->native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  // The socket is full, or failed: Beast's write waits for room, or meets the failure and
  // reports it as ever.
  if (sent <= 0) return WrittenNow::none;
  const auto done = static_cast<std::size_t>(sent);
  if (done == header_size + bytes.size()) return WrittenNow::all;
  std::string rest;
  rest.reserve(header_size + bytes.size() - done);
  if (done < header_size) {
    rest.append(reinterpret_cast<const char*>(header.data()) + done, header_size - done);
    rest.append(bytes);
  } else {
    rest.append(bytes.substr(done - header_size));
  }
  wire.rest_state().started(*socket, std::move(rest));
  return WrittenNow::part;
}

asio::awaitable<error_code> WebSocket::write_rest() {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, error_code)>(
      [impl = impl_.get()](auto waiter) {
        using Waiter = decltype(waiter);
        auto& rest = impl->ws->next_layer().rest_state();
        // The rest's end, which lets the writes that waited go. A completion its loop destroys
        // unrun (the loop stopped with the rest out) lets go of the write waiting behind it,
        // which holds whoever waits for it, and that may hold this stream.
        struct Done {
          Waiter handler;
          std::weak_ptr<WireStream::Rest> rest;
          bool ran = false;
          Done(Waiter h, std::weak_ptr<WireStream::Rest> r) : handler(std::move(h)), rest(std::move(r)) {}
          Done(Done&& o) noexcept : handler(std::move(o.handler)), rest(std::move(o.rest)), ran(std::exchange(o.ran, true)) {}
          Done& operator=(Done&&) = delete;
          ~Done() {
            if (ran) return;
            if (auto r = rest.lock()) {
              r->out = false;
              auto dropped = std::exchange(r->waiting, {});
            }
          }
          using executor_type = asio::associated_executor_t<Waiter>;
          executor_type get_executor() const noexcept { return asio::get_associated_executor(handler); }
          void operator()(error_code ec, std::size_t) {
            ran = true;
            if (auto r = rest.lock()) r->done(ec);
            std::move(handler)(std::exception_ptr{}, ec);
          }
        };
        asio::async_write(*rest.socket, asio::buffer(rest.bytes), Done(std::move(waiter), impl->ws->next_layer().rest()));
      },
      asio::use_awaitable);
}

}  // namespace wendro::net
