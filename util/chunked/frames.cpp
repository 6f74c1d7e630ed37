/*
 * Converts chunk and output frames between raw bytes and structs, using fixed byte offsets. Both
 * decoders check the length and the first byte before reading a field, so the offsets that follow
 * stay in range, and they copy the payload out of the caller's view. The encoders write the same
 * layouts through the matching big-endian helper.
 */
#include "util/chunked/frames.hpp"

namespace wendro::chunked {
namespace {
std::uint64_t read_be(std::string_view s, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}
void write_be(std::string& out, std::uint64_t v, int bytes) {
  // The highest byte goes first: for four bytes the shifts are 24, 16, 8 and 0, so 0x0102 is
  // written as 00 00 01 02.
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}
}  // namespace

std::optional<ChunkFrame> decode_chunk_frame(std::string_view frame) {
  // One tag byte, four of stream id and one of flags make 6; a frame of exactly 6 bytes is valid
  // and has an empty piece.
  if (frame.size() < 6 || static_cast<unsigned char>(frame[0]) != kChunkFrame) return std::nullopt;
  return ChunkFrame{static_cast<std::uint32_t>(read_be(frame, 1, 4)), (frame[5] & 1) != 0, std::string(frame.substr(6))};
}

std::optional<OutputFrame> decode_output_frame(std::string_view frame) {
  // 1 tag byte + 16 of session + 8 of sequence = 25, where the payload starts.
  if (frame.size() < 25) return std::nullopt;
  auto tag = static_cast<unsigned char>(frame[0]);
  if (tag != kOutputFrame && tag != kOutputPartFrame) return std::nullopt;
  OutputFrame out;
  out.part = tag == kOutputPartFrame;
  for (std::size_t i = 0; i < 16; ++i) out.session[i] = static_cast<std::uint8_t>(frame[1 + i]);
  out.sequence = read_be(frame, 17, 8);
  out.bytes = std::string(frame.substr(25));
  return out;
}

std::string encode_chunk_frame(std::uint32_t stream_id, bool last, std::string_view piece) {
  std::string out(1, static_cast<char>(kChunkFrame));
  write_be(out, stream_id, 4);
  out.push_back(last ? 1 : 0);
  out.append(piece);
  return out;
}

std::string encode_output_frame_pieces(const std::array<std::uint8_t, 16>& session, std::uint64_t sequence, bool part,
                                       std::span<const std::string_view> slices) {
  std::string out(1, static_cast<char>(part ? kOutputPartFrame : kOutputFrame));
  out.append(reinterpret_cast<const char*>(session.data()), session.size());
  write_be(out, sequence, 8);
  for (std::string_view s : slices) out.append(s);
  return out;
}

}  // namespace wendro::chunked
