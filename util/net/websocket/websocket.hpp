#pragma once
// A WebSocket over a ByteStream: the one place the WebSocket templates are compiled. Every
// operation is a coroutine; as with every stream, one read and one write may be outstanding
// at a time.

#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "util/net/byte_stream.hpp"

namespace wendro::net {

class MessageChannel;

class WebSocket {
 public:
  explicit WebSocket(std::unique_ptr<ByteStream> stream);
  // Messages of another carrier (a tunnel stream) seen as a WebSocket: every operation below
  // goes to the channel, which speaks its own framing.
  explicit WebSocket(std::unique_ptr<MessageChannel> channel);
  ~WebSocket();
  WebSocket(WebSocket&&) noexcept;
  WebSocket& operator=(WebSocket&&) noexcept;

  ByteStream& stream();

  // The client's upgrade request for `target` naming `host` ("host:port"); both texts stay
  // alive until it completes.
  boost::asio::awaitable<error_code> handshake(std::string_view host, std::string_view target);
  // The server's side of the upgrade, from a request already read (its target and header
  // fields): answers 101, or refuses a request that is no valid upgrade with the standard
  // status (400, 426) and fails. Messages and frames over `max_message` bytes close the
  // connection; unmasked client frames are refused.
  struct UpgradeRequest {
    std::string target;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  boost::asio::awaitable<error_code> accept(const UpgradeRequest& request, std::size_t max_message);
  // One text frame.
  boost::asio::awaitable<error_code> write_text(std::string_view text);

  struct Message {
    bool text = false;
    std::string data;
  };
  // The next whole message; pings and pongs are answered by the stream and never surface.
  // Ends with websocket::error::closed after the peer's close frame.
  boost::asio::awaitable<std::pair<error_code, Message>> read();
  // The same, into `bytes` (emptied first), which the caller keeps from one read to the next
  // so that its room serves the next message: a small message costs no allocation and no copy.
  // True for a text message. After a message longer than kKeptReadBytes, release_large_read
  // lets the room go, so that a connection idling after one large message does not hold it.
  static constexpr std::size_t kKeptReadBytes = 8 * 1024;
  boost::asio::awaitable<std::pair<error_code, bool>> read_into(std::string& bytes);
  static void release_large_read(std::string& bytes) {
    if (bytes.capacity() > kKeptReadBytes) std::string().swap(bytes);
  }
  // Sends a close frame with the code and a reason (at most 123 bytes; longer is cut) and
  // waits for the peer's.
  boost::asio::awaitable<error_code> close(std::uint16_t code, std::string_view reason = {});

  // One binary frame.
  boost::asio::awaitable<error_code> write_binary(std::string_view bytes);
  // A text (or binary) message written by the caller itself, with no wait, when it can be: the
  // server's side of a plain socket that nothing else is writing to, open, and the message
  // short enough for one frame. `all`: it is out. `none`: nothing was written (it cannot be
  // done now, or the socket takes nothing more at the moment): write it as ever. `part`: the
  // socket took only part of it; write_rest() sends the rest, and must be awaited before
  // anything else is written (the WebSocket's own writes meanwhile wait behind it).
  enum class WrittenNow { none, all, part };
  WrittenNow try_write_now(bool text, std::string_view bytes);
  boost::asio::awaitable<error_code> write_rest();
  // A ping carrying `payload` (at most 125 bytes).
  boost::asio::awaitable<error_code> ping(std::string_view payload);
  // Called from within read() for each ping, pong and close frame that arrives, before the
  // stream answers it.
  enum class Control { ping, pong, close };
  void on_control(std::function<void(Control, std::string_view payload)> handler);
  // The peer's close frame, once one arrived: its code (0 when it carried none) and reason.
  struct CloseReason {
    std::uint16_t code = 0;
    std::string reason;
  };
  std::optional<CloseReason> close_reason() const;
  // The server's side of an upgrade read from the stream itself (tests and benchmarks; the
  // daemon's route reads its requests through its HTTP server).
  boost::asio::awaitable<error_code> accept_from_stream();
  // The largest message read() accepts (longer ones fail the read and close the stream).
  void set_max_message(std::size_t bytes);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A carrier of WebSocket-shaped messages other than WebSocket framing over a byte stream. Its
// operations mean what WebSocket's do; its stream() is what the connection's users set deadlines
// on and close.
class MessageChannel {
 public:
  virtual ~MessageChannel() = default;
  virtual ByteStream& stream() = 0;
  virtual boost::asio::awaitable<std::pair<error_code, WebSocket::Message>> read() = 0;
  virtual boost::asio::awaitable<error_code> write(bool text, std::string_view data) = 0;
  virtual boost::asio::awaitable<error_code> ping(std::string_view payload) = 0;
  virtual boost::asio::awaitable<error_code> close(std::uint16_t code, std::string_view reason) = 0;
  virtual void on_control(std::function<void(WebSocket::Control, std::string_view payload)> handler) = 0;
  virtual std::optional<WebSocket::CloseReason> close_reason() const = 0;
  virtual void set_max_message(std::size_t bytes) = 0;
};

}  // namespace wendro::net
