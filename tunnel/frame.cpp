/*
 * Reads and writes frames over byte streams that may move fewer bytes per call than asked. Reading
 * takes the kind byte, then the four length bytes, then the payload, and the place where the
 * stream ends decides the result: before the kind byte it is a clean end, later it is an error.
 * Writing sends the header and then the payload through a loop that carries on after partial
 * writes. Nothing about a half-done frame is kept between calls, so after a failure part-way the
 * stream cannot be used for another frame.
 */
#include "tunnel/frame.hpp"

#include <algorithm>
#include <array>

#include <fmt/core.h>

#include "util/text/utf8.hpp"

namespace wendro::tunnel {
namespace {

using Kind = StreamError::Kind;

// Reads until `into` is full; false when the stream ended first.
boost::asio::awaitable<StreamResult<bool>> read_exact(RecvStream& stream, std::span<std::uint8_t> into) {
  // An end after some bytes looks the same as an end before the first one: both give false, and
  // the caller judges it by its place in the frame.
  std::size_t got = 0;
  while (got < into.size()) {
    auto rest = into.subspan(got);
    auto n = co_await stream.read_some(rest);
    if (!n) co_return std::unexpected(n.error());
    if (*n == 0) co_return false;
    got += *n;
  }
  co_return true;
}

boost::asio::awaitable<StreamResult<void>> write_all(SendStream& stream, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto n = co_await stream.write_some(bytes);
    if (!n) co_return std::unexpected(n.error());
    // Without this a write that takes nothing would repeat forever.
    if (*n == 0) co_return stream_error(Kind::write_zero, "failed to write whole buffer");
    // subspan is undefined past the end, so the count is clamped to what was offered.
    bytes = bytes.subspan(std::min(*n, bytes.size()));
  }
  co_return StreamResult<void>{};
}

// The payload of `length` bytes, read into a buffer that grows only as the bytes arrive.
boost::asio::awaitable<StreamResult<std::string>> read_payload(RecvStream& stream, std::uint32_t length) {
  std::string payload;
  payload.resize(std::min<std::size_t>(length, kTunnelFrameInitialReserve));
  std::size_t got = 0;
  while (got < length) {
    // Doubles up to the announced length: 200000 bytes pass through buffers of 65536, 131072 and
    // 200000. The size never exceeds `length`, so at the end it equals it and needs no trimming. A
    // length of 0 skips the loop and gives an empty payload.
    if (got == payload.size()) payload.resize(std::min<std::size_t>(length, payload.size() * 2));
    auto* base = reinterpret_cast<std::uint8_t*>(payload.data());
    std::span<std::uint8_t> rest(base + got, payload.size() - got);
    auto n = co_await stream.read_some(rest);
    if (!n) co_return std::unexpected(n.error());
    if (*n == 0) co_return stream_error(Kind::unexpected_end, "tunnel frame truncated mid-payload");
    got += *n;
  }
  co_return payload;
}

}  // namespace

boost::asio::awaitable<StreamResult<std::optional<TunnelFrame>>> read_tunnel_frame(TunnelFrameReader& reader) {
  std::uint8_t kind = 0;
  std::span<std::uint8_t> kind_byte(&kind, 1);
  auto began = co_await read_exact(reader.stream, kind_byte);
  if (!began) {
    // Before the kind byte, an end reported as an error counts as clean too; the same error later
    // in the frame is passed on.
    if (began.error().kind == Kind::unexpected_end) co_return std::optional<TunnelFrame>{};
    co_return std::unexpected(began.error());
  }
  if (!*began) co_return std::optional<TunnelFrame>{};

  std::array<std::uint8_t, 4> length_bytes{};
  std::span<std::uint8_t> length_span(length_bytes);
  auto header = co_await read_exact(reader.stream, length_span);
  if (!header) co_return std::unexpected(header.error());
  if (!*header) co_return stream_error(Kind::unexpected_end, "tunnel stream ended inside a frame header");
  // The lowest byte comes first: 00 01 00 00 is 256.
  std::uint32_t length = std::uint32_t(length_bytes[0]) | std::uint32_t(length_bytes[1]) << 8 |
                         std::uint32_t(length_bytes[2]) << 16 | std::uint32_t(length_bytes[3]) << 24;
  // Checked before any payload is buffered; a payload of exactly the limit passes. On refusal the
  // payload stays unread in the stream.
  if (length > reader.max_frame_len) {
    co_return stream_error(Kind::invalid_data, fmt::format("tunnel frame of {} bytes exceeds the {} byte limit", length,
                                                           reader.max_frame_len));
  }
  auto payload = co_await read_payload(reader.stream, length);
  if (!payload) co_return std::unexpected(payload.error());

  // The kind is judged only once the payload is consumed, so the stream stays at a boundary.
  switch (kind) {
    case 0: {
      if (auto bad = text::first_invalid_utf8(*payload); bad != std::string::npos) {
        co_return stream_error(Kind::invalid_data, fmt::format("invalid UTF-8 in a text frame at byte {}", bad));
      }
      co_return TunnelFrame::text(std::move(*payload));
    }
    case 1: co_return TunnelFrame::binary(std::move(*payload));
    case 2: co_return TunnelFrame::ping(std::move(*payload));
    case 3: co_return TunnelFrame::pong(std::move(*payload));
    // Payload bytes that came with a close frame were read above and are dropped.
    case 4: co_return TunnelFrame::close();
    default: co_return stream_error(Kind::invalid_data, fmt::format("unknown tunnel frame tag {}", kind));
  }
}

boost::asio::awaitable<StreamResult<void>> write_tunnel_frame(SendStream& stream, const TunnelFrame& frame) {
  // This is a view into the caller's frame, which must therefore live until the coroutine ends.
  std::string_view payload = frame.kind == TunnelFrameKind::close ? std::string_view{} : frame.payload;
  if (payload.size() > kMaxTunnelFrameWrite) {
    co_return stream_error(Kind::invalid_input, fmt::format("tunnel frame of {} bytes exceeds limit", payload.size()));
  }
  // The limit check above keeps the size well within 32 bits.
  auto length = static_cast<std::uint32_t>(payload.size());
  // The kind and length go out as one 5-byte header; the payload follows uncopied.
  std::array<std::uint8_t, 5> header{static_cast<std::uint8_t>(frame.kind), std::uint8_t(length),
                                     std::uint8_t(length >> 8), std::uint8_t(length >> 16),
                                     std::uint8_t(length >> 24)};
  std::span<const std::uint8_t> header_span(header);
  if (auto ok = co_await write_all(stream, header_span); !ok) co_return ok;
  std::span<const std::uint8_t> payload_span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
  co_return co_await write_all(stream, payload_span);
}

boost::asio::awaitable<StreamResult<void>> finish_tunnel_stream(SendStream& stream) { co_return co_await stream.finish(); }

}  // namespace wendro::tunnel
