#pragma once
// The two halves of one tunnel stream, as the layers above the transport see them: a receive
// half read in pieces until the sender finishes, and a send half written in pieces and
// finished. The halves are used independently (one task may read while another writes). The
// QUIC transport and the tests' in-memory streams implement them.
//
// Failures carry a kind, which callers rely on: the frame reader takes an unexpected end at a
// frame boundary for a clean end, and a body reader tells a too-large body (invalid data) from
// the rest.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace wendro::tunnel {

struct StreamError {
  enum class Kind {
    invalid_input,   // the caller asked for something the stream cannot carry
    invalid_data,    // what arrived breaks the stream's format
    unexpected_end,  // the stream ended where more was due
    write_zero,      // the transport took no bytes of a write
    transport,       // the transport's own failure, passed through
  };
  Kind kind = Kind::transport;
  std::string message;
  bool operator==(const StreamError&) const = default;
};

template <class T>
using StreamResult = std::expected<T, StreamError>;

inline std::unexpected<StreamError> stream_error(StreamError::Kind kind, std::string message) {
  return std::unexpected(StreamError{kind, std::move(message)});
}

class RecvStream {
 public:
  virtual ~RecvStream() = default;
  // Up to `into.size()` bytes; 0 once the sender has finished its half.
  virtual boost::asio::awaitable<StreamResult<std::size_t>> read_some(std::span<std::uint8_t> into) = 0;
};

class SendStream {
 public:
  virtual ~SendStream() = default;
  // Some of `bytes` (0 only when the transport can take none).
  virtual boost::asio::awaitable<StreamResult<std::size_t>> write_some(std::span<const std::uint8_t> bytes) = 0;
  // Ends the send half: the peer's reader sees the end after the last byte written. Finishing a
  // half already finished or reset is the transport's error.
  virtual boost::asio::awaitable<StreamResult<void>> finish() = 0;
};

}  // namespace wendro::tunnel
