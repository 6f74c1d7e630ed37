#pragma once
// The WebSocket's state, shared by the files that compile its operations. Each operation is a
// composed Beast operation of its own, heavy to generate; they are spread over one file each
// (websocket_*.cpp) so that no one file compiles them all.

#include <algorithm>
#include <functional>
#include <type_traits>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_allocator.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/detail/handler_cont_helpers.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "util/net/direct_socket.hpp"
#include "util/net/websocket/websocket.hpp"

namespace wendro::net {

namespace websocket_detail {
inline constexpr auto kAsTuple = boost::asio::as_tuple(boost::asio::use_awaitable);
// The largest piece of a message written at once: a server sends a longer message as frames
// of this size, and a client masks through a buffer of it. Beast's 4 KiB would cut a 16 KiB
// message into four writes, and over TLS into four records, each written and awaited alone.
inline constexpr std::size_t kWriteBuffer = 64 * 1024;
// A read buffer up to this capacity is kept for the next message, and a message read into it is
// copied out at its own size: a fresh buffer per message costs an allocation of the stream's
// whole read size (a frame's 1536 bytes and up), which a small message never needs. A larger
// buffer goes out with its message, uncopied, and is not held while the connection idles.
inline constexpr std::size_t kKeptReadBuffer = WebSocket::kKeptReadBytes;

// A Beast operation's completion (error_code, bytes) handed on to `Handler` by `finish`, as a
// plain completion handler: the operation can then complete the awaiting coroutine itself, with
// no coroutine of its own between the two. The handler's executor, cancellation slot and
// allocator stay associated, so the operation completes where the coroutine runs and a
// cancellation of the coroutine's wait reaches the operation.
template <class Handler, class Finish>
struct Reshaped {
  Handler handler;
  Finish finish;

  using executor_type = boost::asio::associated_executor_t<Handler>;
  executor_type get_executor() const noexcept { return boost::asio::get_associated_executor(handler); }
  using cancellation_slot_type = boost::asio::associated_cancellation_slot_t<Handler>;
  cancellation_slot_type get_cancellation_slot() const noexcept {
    return boost::asio::get_associated_cancellation_slot(handler);
  }
  using allocator_type = boost::asio::associated_allocator_t<Handler>;
  allocator_type get_allocator() const noexcept { return boost::asio::get_associated_allocator(handler); }

  void operator()(error_code ec, std::size_t bytes) { finish(std::move(handler), ec, bytes); }
};
template <class Handler, class Finish>
Reshaped(Handler, Finish) -> Reshaped<Handler, Finish>;

// What read() reads a message into: a string it keeps, as a dynamic buffer that grows it
// without filling the new room first (each read prepares a whole frame's room, 1536 bytes and
// up, for a message that is mostly far smaller). Reads start with an empty string.
class ReadInto {
 public:
  using const_buffers_type = boost::asio::const_buffer;
  using mutable_buffers_type = boost::asio::mutable_buffer;

  explicit ReadInto(std::string& bytes) : bytes_(&bytes) {}
  std::string& bytes() { return *bytes_; }
  void restart() {
    bytes_->clear();
    size_ = 0;
  }
  // The next read goes into `bytes` instead.
  void restart(std::string& bytes) {
    bytes_ = &bytes;
    restart();
  }

  std::size_t size() const { return size_; }
  std::size_t max_size() const { return bytes_->max_size(); }
  std::size_t capacity() const { return bytes_->capacity(); }
  const_buffers_type data() const { return {bytes_->data(), size_}; }
  mutable_buffers_type prepare(std::size_t n) {
    if (n > max_size() - size_) throw std::length_error("WebSocket read buffer too large");
    // Only the first size_ bytes hold anything; the room after them is written before it is read.
    bytes_->resize_and_overwrite(size_ + n, [](char*, std::size_t room) { return room; });
    return {bytes_->data() + size_, n};
  }
  void commit(std::size_t n) {
    size_ += std::min(n, bytes_->size() - size_);
    bytes_->resize(size_);
  }
  void consume(std::size_t n) {
    n = std::min(n, size_);
    bytes_->erase(0, n);
    size_ -= n;
  }

 private:
  std::string* bytes_;
  std::size_t size_ = 0;
};
}  // namespace websocket_detail

// What the WebSocket reads and writes: its ByteStream, or the socket under it when the stream
// lets its operations go there directly (DirectSocket) and holds no writes. The choice is made
// per operation, so a deadline armed or a hold begun applies from the next one on.
//
// It also knows what is being written: the writes of the WebSocket's own operations in flight
// (a message, a ping, the pong and close reply its read sends), and the rest of a message that
// WebSocket::try_write_now sent only in part. While that rest is out, a write the WebSocket
// starts waits behind it, so no byte of another frame lands inside the message.
class WireStream {
 public:
  using executor_type = ByteStream::executor_type;
  explicit WireStream(ByteStream& stream) : stream_(&stream), direct_(dynamic_cast<DirectSocket*>(&stream)) {}
  executor_type get_executor() { return stream_->get_executor(); }
  ByteStream& bytes() { return *stream_; }

  // Beast's operations hand their own completion handlers here, never a token, so these pass
  // the handler straight on: a wrapping initiation would move every handler (the whole chain
  // of Beast's operations above it) once more on each read and write.
  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    stream_->before_read();
    if (TcpSocket* socket = direct_ ? direct_->direct_socket() : nullptr) {
      socket->async_read_some(buffers, std::forward<Handler>(handler));
    } else {
      stream_->async_read_some(buffers, std::forward<Handler>(handler));
    }
  }
  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    if (rest_->out) {
      // Started once the rest of the message in flight is out (or failed). Only one of the
      // WebSocket's writes is out at a time.
      rest_->waiting = [this, buffers, h = std::forward<Handler>(handler)]() mutable {
        async_write_some(buffers, std::move(h));
      };
      return;
    }
    ++*writes_;
    Counted<std::decay_t<Handler>> counted{std::forward<Handler>(handler), writes_};
    TcpSocket* socket = direct_ && !stream_->holding_writes() ? direct_->direct_socket() : nullptr;
    if (socket) {
      socket->async_write_some(buffers, std::move(counted));
    } else {
      stream_->async_write_some(buffers, std::move(counted));
    }
  }

  // The socket a message may be written to at once, by the caller itself: the stream is the
  // bare socket (not TLS, no deadline of its own, not holding), and nothing else is being
  // written on it. None otherwise.
  TcpSocket* idle_direct_socket() {
    if (!direct_ || rest_->out || *writes_ > 0 || stream_->holding_writes()) return nullptr;
    return direct_->direct_socket();
  }

  // The rest of a message sent in part, out from `started` until `done`; the WebSocket's writes
  // started meanwhile wait for it. Held by this stream alone: the rest's completion holds it
  // weakly and finds this stream gone when it is.
  struct Rest {
    ByteStream* stream = nullptr;
    TcpSocket* socket = nullptr;
    std::string bytes;
    bool out = false;
    std::move_only_function<void()> waiting;

    void started(TcpSocket& on, std::string rest) {
      socket = &on;
      bytes = std::move(rest);
      out = true;
    }
    // Sent, or failed (the connection is then closed: a frame cut short leaves nothing more to
    // send on it). The write that waited goes now, ahead of whoever was told of the rest.
    void done(error_code ec) {
      out = false;
      std::string().swap(bytes);
      if (ec) stream->close();
      if (auto next = std::exchange(waiting, {})) next();
    }
  };
  std::weak_ptr<Rest> rest() { return rest_; }
  Rest& rest_state() { return *rest_; }

 private:
  // A write's completion that counts it done. The count is shared: an operation may complete
  // (with an error) after the stream is gone.
  template <class Handler>
  struct Counted {
    Handler handler;
    std::shared_ptr<int> writes;

    using executor_type = boost::asio::associated_executor_t<Handler>;
    executor_type get_executor() const noexcept { return boost::asio::get_associated_executor(handler); }
    using cancellation_slot_type = boost::asio::associated_cancellation_slot_t<Handler>;
    cancellation_slot_type get_cancellation_slot() const noexcept {
      return boost::asio::get_associated_cancellation_slot(handler);
    }
    using allocator_type = boost::asio::associated_allocator_t<Handler>;
    allocator_type get_allocator() const noexcept { return boost::asio::get_associated_allocator(handler); }

    void operator()(error_code ec, std::size_t n) {
      --*writes;
      std::move(handler)(ec, n);
    }
    // Beast marks its writes as continuations of the operation that started them.
    friend bool asio_handler_is_continuation(Counted* self) {
      return boost_asio_handler_cont_helpers::is_continuation(self->handler);
    }
  };

  ByteStream* stream_;
  DirectSocket* direct_;
  std::shared_ptr<int> writes_ = std::make_shared<int>(0);
  std::shared_ptr<Rest> rest_ = std::make_shared<Rest>(Rest{.stream = stream_});
};

// Beast's customisation points, found by argument-dependent lookup: the stream's own close and
// teardown (which sends what it holds first).
inline void beast_close_socket(WireStream& stream) { stream.bytes().close(); }
inline void teardown(boost::beast::role_type role, WireStream& stream, error_code& ec) { teardown(role, stream.bytes(), ec); }
template <class Handler>
void async_teardown(boost::beast::role_type role, WireStream& stream, Handler&& handler) {
  stream.bytes().async_teardown(role, std::forward<Handler>(handler));
}

// Without permessage-deflate: no option turns it on, so no connection ever negotiates it, and
// the stream then carries neither the compressor's state nor its code.
// A WebSocket over a message channel has no Beast stream: `channel` serves every operation.
struct WebSocket::Impl {
  explicit Impl(std::unique_ptr<ByteStream> s) : transport(std::move(s)) {
    ws.emplace(*transport);
    ws->write_buffer_bytes(websocket_detail::kWriteBuffer);
  }
  explicit Impl(std::unique_ptr<MessageChannel> c) : channel(std::move(c)) {}
  std::unique_ptr<ByteStream> transport;
  std::optional<boost::beast::websocket::stream<WireStream, false>> ws;
  std::unique_ptr<MessageChannel> channel;
  std::string read_buffer;  // what read() reads into (kKeptReadBuffer)
  bool server = false;      // accepted: its frames go out unmasked
  websocket_detail::ReadInto read_into{read_buffer};
};

}  // namespace wendro::net
