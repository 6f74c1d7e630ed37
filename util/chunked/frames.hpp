#pragma once
// The binary frames a serving node uses to split long messages: 0x04 chunk frames that carry
// pieces of a text message, and 0x05 output-part frames that precede a 0x01 output frame.
// All integers are big-endian.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wendro::chunked {

inline constexpr std::uint8_t kOutputFrame = 0x01;
inline constexpr std::uint8_t kChunkFrame = 0x04;
inline constexpr std::uint8_t kOutputPartFrame = 0x05;

struct ChunkFrame {
  std::uint32_t stream_id = 0;
  bool last = false;  // bit 0 of the flags byte
  std::string piece;
};

struct OutputFrame {
  bool part = false;  // 0x05 rather than 0x01
  std::array<std::uint8_t, 16> session{};
  std::uint64_t sequence = 0;
  std::string bytes;
};

// None when the frame is shorter than its layout or has another first byte.
std::optional<ChunkFrame> decode_chunk_frame(std::string_view frame);
std::optional<OutputFrame> decode_output_frame(std::string_view frame);

std::string encode_chunk_frame(std::uint32_t stream_id, bool last, std::string_view piece);
// First byte 0x01 (0x05 with `part`), the session, the sequence number, then the slices joined.
std::string encode_output_frame_pieces(const std::array<std::uint8_t, 16>& session, std::uint64_t sequence, bool part,
                                       std::span<const std::string_view> slices);

}  // namespace wendro::chunked
