// Text and binary messages out: one write operation, the frame kind set before it.
#include <exception>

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
}  // namespace

asio::awaitable<error_code> WebSocket::write_text(std::string_view text) {
  if (impl_->channel) return impl_->channel->write(true, text);
  return write_message(impl_.get(), true, text);
}

asio::awaitable<error_code> WebSocket::write_binary(std::string_view bytes) {
  if (impl_->channel) return impl_->channel->write(false, bytes);
  return write_message(impl_.get(), false, bytes);
}

}  // namespace wendro::net
