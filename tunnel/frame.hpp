#pragma once
// Tunnel frames: how each direction of a tunnel stream is cut into messages shaped like
// WebSocket ones, so the connection loop serves a tunnel stream as it serves a WebSocket.
//
// One frame on the wire: a kind byte, the payload length as an unsigned 32-bit little-endian
// number, the payload. A direction ends when the sender finishes its half; an end exactly where
// a frame would begin is a clean end.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "tunnel/transport/stream.hpp"

namespace wendro::tunnel {

// The largest payload a writer sends, whatever the receiver accepts.
inline constexpr std::uint32_t kMaxTunnelFrameWrite = 0x10000000;  // 256 MiB
// What a reader accepts: the first frame of a stream, then every later one.
inline constexpr std::uint32_t kFirstTunnelFrameLimit = 0x40000;  // 256 KiB
inline constexpr std::uint32_t kLaterTunnelFrameLimit = kMaxTunnelFrameWrite;
// A payload buffer starts at most this large and grows only as the bytes arrive, so a length
// announced alone never costs more memory.
inline constexpr std::size_t kTunnelFrameInitialReserve = 65536;

enum class TunnelFrameKind : std::uint8_t { text = 0, binary = 1, ping = 2, pong = 3, close = 4 };

// One message on a tunnel stream; it owns its payload. A text frame's payload is valid UTF-8
// (a reader checks it); a close frame has none.
struct TunnelFrame {
  TunnelFrameKind kind = TunnelFrameKind::binary;
  std::string payload;

  static TunnelFrame text(std::string s) { return {TunnelFrameKind::text, std::move(s)}; }
  static TunnelFrame binary(std::string bytes) { return {TunnelFrameKind::binary, std::move(bytes)}; }
  static TunnelFrame ping(std::string bytes) { return {TunnelFrameKind::ping, std::move(bytes)}; }
  static TunnelFrame pong(std::string bytes) { return {TunnelFrameKind::pong, std::move(bytes)}; }
  static TunnelFrame close() { return {TunnelFrameKind::close, {}}; }
  bool operator==(const TunnelFrame&) const = default;
};

// The reading state of one direction. The owner may change `max_frame_len` between reads.
struct TunnelFrameReader {
  RecvStream& stream;
  std::uint32_t max_frame_len = kFirstTunnelFrameLimit;
};

// The next frame, or nothing when the sender finished cleanly before a new frame began. After
// an error the stream may sit inside a frame: the caller stops reading it. Not resumable once
// abandoned part-way.
boost::asio::awaitable<StreamResult<std::optional<TunnelFrame>>> read_tunnel_frame(TunnelFrameReader& reader);
// Writes one frame whole (a close frame always with an empty payload). A payload over
// kMaxTunnelFrameWrite is refused and nothing is written.
boost::asio::awaitable<StreamResult<void>> write_tunnel_frame(SendStream& stream, const TunnelFrame& frame);
// Finishes the send half, so the peer's reader sees the end after the last frame.
boost::asio::awaitable<StreamResult<void>> finish_tunnel_stream(SendStream& stream);

}  // namespace wendro::tunnel
