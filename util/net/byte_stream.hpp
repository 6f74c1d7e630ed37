#pragma once
// A byte stream behind a small virtual interface: TCP, or TLS over TCP. It is an Asio
// AsyncReadStream and AsyncWriteStream with Beast's teardown customisation, so that the
// WebSocket and HTTP templates over it are compiled once (util/net/websocket/*.cpp) and not once
// per transport in every file that speaks them.

#include <array>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/crypto/bytes.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>

namespace wendro::net {

using error_code = boost::system::error_code;

// The completion of a transport's read or write, with the cancellation slot of the operation it
// ends. A transport hands the handler itself to the operation it starts (or binds its slot to
// it), so that a cancellation signal reaches that operation while it is in progress.
class IoHandler {
 public:
  using cancellation_slot_type = boost::asio::cancellation_slot;

  IoHandler() = default;
  template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, IoHandler> && std::invocable<F&, error_code, std::size_t>)
  IoHandler(F&& f, cancellation_slot_type slot = {}) : call_(std::forward<F>(f)), slot_(slot) {}

  void operator()(error_code ec, std::size_t n) { call_(ec, n); }
  explicit operator bool() const noexcept { return static_cast<bool>(call_); }
  cancellation_slot_type get_cancellation_slot() const noexcept { return slot_; }

 private:
  std::move_only_function<void(error_code, std::size_t)> call_;
  cancellation_slot_type slot_;
};
// The same for a teardown (and for whoever waits for a round of held writes).
class DoneHandler {
 public:
  using cancellation_slot_type = boost::asio::cancellation_slot;

  DoneHandler() = default;
  template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, DoneHandler> && std::invocable<F&, error_code>)
  DoneHandler(F&& f, cancellation_slot_type slot = {}) : call_(std::forward<F>(f)), slot_(slot) {}

  void operator()(error_code ec) { call_(ec); }
  explicit operator bool() const noexcept { return static_cast<bool>(call_); }
  cancellation_slot_type get_cancellation_slot() const noexcept { return slot_; }

 private:
  std::move_only_function<void(error_code)> call_;
  cancellation_slot_type slot_;
};

// The cancellation slot of `handler` as a plain slot. A handler of a composed operation may
// carry a slot of its own type (one that filters what passes); a cancellation state over it
// forwards what its filter lets through. Unconnected when the handler has none.
template <class Handler>
boost::asio::cancellation_slot plain_cancellation_slot(const Handler& handler) {
  auto slot = boost::asio::get_associated_cancellation_slot(handler);
  if constexpr (std::is_same_v<decltype(slot), boost::asio::cancellation_slot>) {
    return slot;
  } else {
    if (!slot.is_connected()) return {};
    return boost::asio::cancellation_state(slot, boost::asio::enable_total_cancellation()).slot();
  }
}

// A completion that runs `handler` on its associated executor (`fallback` when it has none).
template <class Handler, class Executor>
auto on_executor(Handler handler, const Executor& fallback) {
  auto ex = boost::asio::get_associated_executor(handler, fallback);
  return [handler = std::move(handler), ex](auto... results) mutable {
    boost::asio::dispatch(ex, [handler = std::move(handler), results...]() mutable { std::move(handler)(results...); });
  };
}

// The first buffers of a scatter or gather call; a read or write may move fewer bytes than a
// longer sequence holds, as every read_some and write_some may.
template <class Buffer>
struct BufferList {
  static constexpr std::size_t kMost = 16;
  std::array<Buffer, kMost> items{};
  std::size_t count = 0;
  const Buffer* begin() const { return items.data(); }
  const Buffer* end() const { return items.data() + count; }

  template <class Sequence>
  static BufferList of(const Sequence& buffers) {
    BufferList out;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && out.count < kMost; ++it) {
      Buffer b(*it);
      if (b.size() > 0) out.items[out.count++] = b;
    }
    return out;
  }
};
using ConstBuffers = BufferList<boost::asio::const_buffer>;
using MutableBuffers = BufferList<boost::asio::mutable_buffer>;

class ByteStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using Clock = std::chrono::steady_clock;

  virtual ~ByteStream() { *alive_ = false; }
  virtual executor_type get_executor() = 0;
  // One deadline over the operations from now on (none: no limit): at it the transport closes
  // and what is outstanding ends with a time-out.
  virtual void expires_at(std::optional<Clock::time_point> deadline) = 0;
  // Closes the transport at once; outstanding operations end with an error.
  virtual void close() = 0;

  // What a TLS handshake proved of the other end: its raw Ed25519 key (none when it showed
  // none) and the application protocol negotiated (empty when none). None for a stream that
  // speaks no TLS; a stream layered over a TLS stream passes its inner stream's on.
  struct TlsPeer {
    std::optional<crypto::Key32> key;
    std::string alpn;
  };
  virtual std::optional<TlsPeer> tls_peer() const { return std::nullopt; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& list) {
          auto slot = plain_cancellation_slot(handler);
          read_some(list, IoHandler(on_executor(std::move(handler), get_executor()), slot));
        },
        token,
        MutableBuffers::of(buffers));
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& list) {
          if (!holding_) {
            auto slot = plain_cancellation_slot(handler);
            write_some(list, IoHandler(on_executor(std::move(handler), get_executor()), slot));
            return;
          }
          // Kept for send_held; the write completes on a later turn, never inside its start.
          const std::size_t n = hold(list);
          boost::asio::post(get_executor(), [done = on_executor(std::move(handler), get_executor()), n]() mutable {
            done(error_code{}, n);
          });
        },
        token,
        ConstBuffers::of(buffers));
  }

  // Holding: from now on what is written is kept, and each write completes at once, until
  // send_held() writes all of it in one call. Frames queued together then leave in one system
  // call and one segment, which the peer reads in one wake, rather than one each.
  void hold_writes() { holding_ = true; }
  // Holding as above, until a read must wait on the peer: the WebSocket over this stream then
  // sends what is held first. What the reader answers on its own (a pong to a ping that came
  // in with the awaited reply) joins the next write, and never waits on the peer longer than
  // the read does.
  void hold_writes_until_read() {
    holding_ = true;
    send_before_read_ = true;
  }
  // Called by the WebSocket before each read it hands to the transport.
  void before_read() {
    if (send_before_read_ && holding_ && !sending_ && !held_.empty()) send_round([](error_code) {});
  }
  bool holding_writes() const { return holding_; }
  std::size_t held_bytes() const { return held_.size(); }
  // Writes every byte held, and what is written meanwhile, then stops holding. On a failure
  // what was held is dropped and the error returned. One round is out at a time: a call made
  // while one is out ends with it.
  boost::asio::awaitable<error_code> send_held();
  // Ends the conversation as the transport does after a WebSocket close: TLS sends its
  // close_notify, then the connection closes. What is held goes first: the WebSocket's close
  // reply is written just before, and the frames held ahead of it belong before it too.
  template <class Token>
  auto async_teardown(boost::beast::role_type role, Token&& token) {
    return boost::asio::async_initiate<Token, void(error_code)>(
        [this, role](auto handler) {
          auto slot = plain_cancellation_slot(handler);
          teardown_after_held(role, DoneHandler(on_executor(std::move(handler), get_executor()), slot));
        },
        token);
  }

 protected:
  virtual void read_some(const MutableBuffers& buffers, IoHandler handler) = 0;
  virtual void write_some(const ConstBuffers& buffers, IoHandler handler) = 0;
  virtual void teardown(boost::beast::role_type role, DoneHandler handler) = 0;

 private:
  std::size_t hold(const ConstBuffers& buffers);
  // Starts a round unless one is out; `done` runs when the round ends.
  void send_round(DoneHandler done);
  void write_round();
  void end_round(error_code ec);
  void teardown_after_held(boost::beast::role_type role, DoneHandler handler);

  // Whether this stream still exists, for a round's write that its loop destroys unrun.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool holding_ = false;
  bool send_before_read_ = false;  // hold_writes_until_read
  std::string held_;
  bool sending_ = false;   // a round is out
  std::string sending_bytes_;
  std::size_t sent_ = 0;   // of sending_bytes_
  std::vector<DoneHandler> round_done_;
};

// Beast's WebSocket calls these, found by argument-dependent lookup: closing a timed-out
// connection, and the closing handshake's teardown.
inline void beast_close_socket(ByteStream& stream) { stream.close(); }
void teardown(boost::beast::role_type role, ByteStream& stream, error_code& ec);
template <class Handler>
void async_teardown(boost::beast::role_type role, ByteStream& stream, Handler&& handler) {
  stream.async_teardown(role, std::forward<Handler>(handler));
}

}  // namespace wendro::net
