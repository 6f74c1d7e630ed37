// Messages in (the stream answers pings and the peer's close inside the read).
#include <limits>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>

#include "util/net/websocket/impl.hpp"

namespace wendro::net {
namespace asio = boost::asio;

namespace {

// A whole message read frame part by frame part into `impl->read_into`, each part read straight
// by the stream's read of some bytes: its message-level read would add an operation of its own
// (a work guard, an executor copy and a lock of the stream's state) around every part, and
// does nothing else but prepare room as the part's read asks, as this does. `done` gets the
// handler and the outcome once the message is whole or the read failed.
template <class Impl, class Handler, class Done>
void read_part(Impl* impl, Handler&& handler, Done done);

template <class Impl, class Done>
struct ReadRest {
  Impl* impl;
  Done done;

  template <class Handler>
  void operator()(Handler h, error_code ec, std::size_t bytes) {
    impl->read_into.commit(bytes);
    if (ec || impl->ws->is_message_done()) return done(std::move(h), ec);
    read_part(impl, std::move(h), std::move(done));
  }
};

template <class Impl, class Handler, class Done>
void read_part(Impl* impl, Handler&& handler, Done done) {
  auto& into = impl->read_into;
  const std::size_t want = impl->ws->read_size_hint(into);
  if (want > into.max_size() - into.size()) {
    return done(std::forward<Handler>(handler), error_code(boost::beast::websocket::error::buffer_overflow));
  }
  const auto room = into.prepare(want);
  impl->ws->async_read_some(room, websocket_detail::Reshaped{std::forward<Handler>(handler), ReadRest<Impl, Done>{impl, std::move(done)}});
}

}  // namespace

// The read completes the caller's wait itself: it makes no coroutine frame of its own.
asio::awaitable<std::pair<error_code, WebSocket::Message>> WebSocket::read() {
  if (impl_->channel) return impl_->channel->read();
  using Result = std::pair<error_code, Message>;
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Result)>(
      [impl = impl_.get()](auto handler) {
        // The message before, copied out, or what a failed read left.
        impl->read_into.restart(impl->read_buffer);
        auto done = [impl](auto h, error_code ec) {
          if (ec) return std::move(h)(Result{ec, Message{}});
          std::string& held = impl->read_buffer;
          Message message;
          message.text = impl->ws->got_text();
          if (held.capacity() <= websocket_detail::kKeptReadBuffer) {
            message.data.assign(held);
          } else {
            message.data = std::move(held);
            held = std::string();
          }
          std::move(h)(Result{ec, std::move(message)});
        };
        read_part(impl, std::move(handler), std::move(done));
      },
      asio::use_awaitable);
}

namespace {

// A channel's message, moved into the caller's string.
asio::awaitable<std::pair<error_code, bool>> read_channel_into(MessageChannel& channel, std::string& bytes) {
  auto [ec, message] = co_await channel.read();
  bytes = std::move(message.data);
  co_return std::pair{ec, message.text};
}

}  // namespace

asio::awaitable<std::pair<error_code, bool>> WebSocket::read_into(std::string& bytes) {
  if (impl_->channel) return read_channel_into(*impl_->channel, bytes);
  using Result = std::pair<error_code, bool>;
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Result)>(
      [impl = impl_.get(), &bytes](auto handler) {
        impl->read_into.restart(bytes);
        auto done = [impl](auto h, error_code ec) { std::move(h)(Result{ec, !ec && impl->ws->got_text()}); };
        read_part(impl, std::move(handler), std::move(done));
      },
      asio::use_awaitable);
}

}  // namespace wendro::net
