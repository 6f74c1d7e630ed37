/*
 * Turns the binary frames of the client link into typed values and back, and does the same for the
 * payloads of the daemon's pings. Decoding switches on byte 0: output, output part, reserved and
 * chunk frames go through the chunked helpers, while input frames are taken apart here. A frame
 * that cannot be decoded gives none. The encoders are free functions that share no state, and the
 * single-payload output encoder is the multi-run one with one run.
 */
#include "protocol/server_message/binary_frame.hpp"

#include "util/chunked/frames.hpp"

namespace wendro {
namespace {

constexpr std::uint8_t kReservedFrame = 0x02;
constexpr std::uint8_t kInputFrame = 0x03;
constexpr std::size_t kIdBytes = 16;

// Appends the highest byte first, so 0x0102 becomes six zero bytes, then 0x01 and 0x02.
void put_u64(std::string& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

// Reads eight bytes without checking the length, so the caller must have done that. The unsigned
// cast keeps a byte of 0x80 or more from being sign-extended over the bytes already gathered.
std::uint64_t get_u64(std::string_view s) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v = v << 8 | static_cast<unsigned char>(s[i]);
  return v;
}

BinaryFrame::Output from_chunked(chunked::OutputFrame f) {
  return {Uuid(f.session), f.sequence, std::move(f.bytes)};
}

}  // namespace

std::optional<BinaryFrame> decode_binary_frame(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  switch (static_cast<std::uint8_t>(bytes[0])) {
    case chunked::kOutputFrame:
    case chunked::kOutputPartFrame: {
      auto f = chunked::decode_output_frame(bytes);
      if (!f) return std::nullopt;
      const bool part = f->part;
      BinaryFrame::Output out = from_chunked(std::move(*f));
      if (part) return BinaryFrame{BinaryFrame::OutputPart{std::move(out)}};
      return BinaryFrame{std::move(out)};
    }
    case kReservedFrame: {
      // The layout of an output frame under another kind byte.
      std::string as_output(bytes);
      // The view is read-only, so the kind byte is changed in a copy, which lets the output
      // decoder read the rest.
      as_output[0] = static_cast<char>(chunked::kOutputFrame);
      auto f = chunked::decode_output_frame(as_output);
      if (!f) return std::nullopt;
      return BinaryFrame{BinaryFrame::Reserved{from_chunked(std::move(*f))}};
    }
    case kInputFrame: {
      // Seventeen bytes are the least: exactly 17 is valid input with empty data, while a shorter
      // frame would give a cut-off id.
      if (bytes.size() < 1 + kIdBytes) return std::nullopt;
      auto id = Uuid::from_bytes(bytes.substr(1, kIdBytes));
      return BinaryFrame{BinaryFrame::Input{*id, std::string(bytes.substr(1 + kIdBytes))}};
    }
    case chunked::kChunkFrame: {
      auto f = chunked::decode_chunk_frame(bytes);
      if (!f) return std::nullopt;
      return BinaryFrame{BinaryFrame::Chunk{f->stream_id, f->last, std::move(f->piece)}};
    }
    default:
      return std::nullopt;
  }
}

std::string encode_output_frame(const Uuid& session_id, std::uint64_t seq, std::string_view payload) {
  return encode_output_frame_pieces(session_id, seq, false, std::span(&payload, 1));
}

std::string encode_output_frame_pieces(const Uuid& session_id, std::uint64_t seq, bool part,
                                       std::span<const std::string_view> runs) {
  return chunked::encode_output_frame_pieces(session_id.bytes(), seq, part, runs);
}

std::string encode_chunk_frame(std::uint32_t stream_id, bool last, std::string_view piece) {
  return chunked::encode_chunk_frame(stream_id, last, piece);
}

std::string encode_input_frame(const Uuid& session_id, std::string_view data) {
  std::string out;
  out.reserve(1 + kIdBytes + data.size());
  out.push_back(static_cast<char>(kInputFrame));
  out.append(reinterpret_cast<const char*>(session_id.bytes().data()), kIdBytes);
  out.append(data);
  return out;
}

std::string output_frame(const server_message::Output& m) { return encode_output_frame(m.session_id, m.seq, m.data); }

server_message::Output output_message(BinaryFrame::Output frame) {
  return {frame.session_id, frame.seq, std::move(frame.payload)};
}

std::string encode_link_ping(const LinkPing& ping) {
  std::string out(1, static_cast<char>(ping.kind));
  put_u64(out, ping.value);
  return out;
}

std::optional<LinkPing> decode_link_ping(std::string_view payload) {
  // The exact size also guarantees the eight bytes that get_u64 reads after the kind.
  if (payload.size() != 9) return std::nullopt;
  const auto kind = static_cast<LinkPing::Kind>(static_cast<std::uint8_t>(payload[0]));
  if (kind != LinkPing::Kind::BulkBytes && kind != LinkPing::Kind::Probe) return std::nullopt;
  return LinkPing{kind, get_u64(payload.substr(1))};
}

}  // namespace wendro
