/*
 * Presents one tunnel socket as a message channel, with a byte stream beside it whose deadline and
 * close act on that same socket. A read pulls frames in a loop, passes pings and pongs to the
 * control handler and returns at the first message, close frame, error or end. Writes, pings and
 * the close frame leave through one private send that folds failures into a single error code.
 * Channel and stream share ownership of the socket, so it lives as long as either needs it.
 */
#include "tunnel/websocket_channel.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket/error.hpp>

#include "util/net/teardown_done.hpp"

namespace wendro::tunnel {
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using net::error_code;

namespace {

// What the connection's users hold as its byte stream: a deadline and a close, both ending the
// tunnel socket. It carries no bytes of its own.
class ChannelStream final : public net::ByteStream {
 public:
  ChannelStream(asio::any_io_executor executor, std::shared_ptr<TunnelSocket> socket)
      : executor_(std::move(executor)), socket_(std::move(socket)), timer_(executor_) {}

  executor_type get_executor() override { return executor_; }

  // Replaces the former deadline; an empty value only cancels it. A passed deadline aborts the
  // socket and is not reported in any other way here.
  void expires_at(std::optional<Clock::time_point> deadline) override {
    timer_.cancel();
    if (!deadline) return;
    timer_.expires_at(*deadline);
    // The wait holds the socket weakly, so a pending deadline does not keep a discarded tunnel
    // alive. A cancelled wait arrives with an error and must not abort the socket.
    timer_.async_wait([weak = std::weak_ptr<TunnelSocket>(socket_)](error_code ec) {
      if (ec) return;
      if (auto socket = weak.lock()) socket->abort();
    });
  }

  void close() override { socket_->abort(); }

 protected:
  // Posted, so that the handler does not run inside the call that starts the operation.
  void read_some(const net::MutableBuffers&, net::IoHandler handler) override {
    asio::post(executor_, [h = std::move(handler)]() mutable { h(asio::error::operation_not_supported, 0); });
  }
  void write_some(const net::ConstBuffers&, net::IoHandler handler) override {
    asio::post(executor_, [h = std::move(handler)]() mutable { h(asio::error::operation_not_supported, 0); });
  }
  // Closes the socket instead of aborting it, and passes success on without looking at how the
  // close went.
  void teardown(boost::beast::role_type, net::DoneHandler handler) override {
    socket_->close();
    net::finish_teardown_soon(executor_, std::move(handler), error_code{});
  }

 private:
  // Declared before the timer, which is built from this member.
  asio::any_io_executor executor_;
  std::shared_ptr<TunnelSocket> socket_;
  asio::steady_timer timer_;
};

class TunnelChannel final : public net::MessageChannel {
 public:
  // The socket is copied into the first member and only then moved into the stream. Members are
  // built in declaration order, so swapping the two would leave the channel with a null pointer.
  TunnelChannel(const asio::any_io_executor& executor, std::shared_ptr<TunnelSocket> socket)
      : socket_(socket), stream_(executor, std::move(socket)) {}

  net::ByteStream& stream() override { return stream_; }

  asio::awaitable<std::pair<error_code, net::WebSocket::Message>> read() override {
    for (;;) {
      auto next = co_await socket_->next();
      // Malformed data becomes invalid_argument; every other stream error reads as a reset
      // connection.
      if (!next) {
        auto ec = next.error().kind == StreamError::Kind::invalid_data
                      ? error_code(asio::error::invalid_argument)
                      : error_code(asio::error::connection_reset);
        co_return std::pair{ec, net::WebSocket::Message{}};
      }
      // The stream ended without an error: eof, unless an earlier read met a close frame, in which
      // case later reads keep answering closed.
      if (!*next) {
        error_code ended = asio::error::eof;
        if (close_reason_) ended = websocket::error::closed;
        co_return std::pair{ended, net::WebSocket::Message{}};
      }
      auto& frame = **next;
      switch (frame.kind) {
        case TunnelFrameKind::ping:
          if (control_) control_(net::WebSocket::Control::ping, frame.payload);
          continue;
        case TunnelFrameKind::pong:
          if (control_) control_(net::WebSocket::Control::pong, frame.payload);
          continue;
        case TunnelFrameKind::close:
          if (control_) control_(net::WebSocket::Control::close, {});
          close_reason_ = net::WebSocket::CloseReason{};
          co_return std::pair{error_code(websocket::error::closed), net::WebSocket::Message{}};
        case TunnelFrameKind::text:
        case TunnelFrameKind::binary:
          break;
      }
      // A payload of exactly the limit passes; one byte more aborts the whole tunnel. Pings and
      // pongs never get this far, so they are not measured.
      if (frame.payload.size() > max_message_) {
        socket_->abort();
        co_return std::pair{error_code(websocket::error::message_too_big), net::WebSocket::Message{}};
      }
      co_return std::pair{error_code{},
                          net::WebSocket::Message{frame.kind == TunnelFrameKind::text, std::move(frame.payload)}};
    }
  }

  // The bytes are copied when the coroutine first runs, so `data` must stay valid until the result
  // is awaited.
  asio::awaitable<error_code> write(bool text, std::string_view data) override {
    auto frame = text ? TunnelFrame::text(std::string(data)) : TunnelFrame::binary(std::string(data));
    co_return co_await send(std::move(frame));
  }

  asio::awaitable<error_code> ping(std::string_view payload) override {
    auto frame = TunnelFrame::ping(std::string(payload));
    co_return co_await send(std::move(frame));
  }

  // The close frame carries no code or reason; the direction ends after it.
  asio::awaitable<error_code> close(std::uint16_t, std::string_view) override {
    auto frame = TunnelFrame::close();
    auto ec = co_await send(std::move(frame));
    // Runs after the send has finished, also when it failed; the caller gets the send's result.
    socket_->close();
    co_return ec;
  }

  // The handler runs inside read(), so control frames are noticed only while someone reads. The
  // payload view is valid for that call only.
  void on_control(std::function<void(net::WebSocket::Control, std::string_view)> handler) override {
    control_ = std::move(handler);
  }
  // Empty until a close frame has been read; sending one does not set it.
  std::optional<net::WebSocket::CloseReason> close_reason() const override { return close_reason_; }
  void set_max_message(std::size_t bytes) override { max_message_ = bytes; }

 private:
  asio::awaitable<error_code> send(TunnelFrame frame) {
    auto sent = co_await socket_->send(std::move(frame));
    co_return sent ? error_code{} : error_code(asio::error::broken_pipe);
  }

  std::shared_ptr<TunnelSocket> socket_;
  ChannelStream stream_;
  std::function<void(net::WebSocket::Control, std::string_view)> control_;
  std::optional<net::WebSocket::CloseReason> close_reason_;
  std::size_t max_message_ = kLaterTunnelFrameLimit;
};

}  // namespace

net::WebSocket tunnel_websocket(const asio::any_io_executor& executor, std::unique_ptr<TunnelSocket> socket) {
  return net::WebSocket(std::make_unique<TunnelChannel>(executor, std::shared_ptr<TunnelSocket>(std::move(socket))));
}

}  // namespace wendro::tunnel
