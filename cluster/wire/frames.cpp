/*
 * Encodes peer messages into WebSocket frames and reads the two binary forms back. Session output
 * and terminal input get a fixed header followed by raw bytes, and other messages go through the
 * JSON writer. Whatever exceeds one chunk passes through FrameCutter, which must be told the exact
 * total size before the first append. Decoding expects a complete form, so chunks have to be
 * joined before they reach it.
 */
#include "cluster/wire/frames.hpp"

#include <algorithm>
#include <cstring>

#include "protocol/peer_message/streams.hpp"
#include "util/log/log.hpp"
#include "util/text/utf8.hpp"

namespace wendro::cluster {

namespace {

const log::Log kLog("wendro_cluster::wire");

// Fills from the last byte backwards, which gives big-endian order: 258 becomes six zero bytes,
// then 1, then 2.
void put_u64(char* at, std::uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) at[i] = static_cast<char>(v & 0xFF);
}

std::uint64_t get_u64(const char* at) {
  std::uint64_t v = 0;
  // The unsigned cast keeps a byte of 0x80 or more from being sign-extended over the higher bits
  // where char is signed.
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(at[i]);
  return v;
}

Uuid uuid_at(const char* at) {
  std::array<std::uint8_t, 16> bytes;
  std::memcpy(bytes.data(), at, bytes.size());
  return Uuid(bytes);
}

// Lays the pieces of an encoding of known total size into its frames as they are appended:
// one frame when the total fits, else chunk frames of kPeerChunkSize bytes, the last shorter.
// Each byte is copied once, straight into the frame that sends it.
class FrameCutter {
 public:
  // `total` must equal the sum of all appended pieces, since the chunk count and the last chunk's
  // size are computed from it alone.
  FrameCutter(std::size_t total, bool json, PeerLane lane) : total_(total), json_(json), lane_(lane) {
    if (total <= kPeerChunkSize) {
      frames_.push_back({!json, {}});
      frames_.back().bytes.reserve(total);
      room_ = total;
      count_ = 1;
    } else {
      // Rounds up: 150,000 bytes give 3 chunks, and exactly 131,072 give 2 full ones with no empty
      // third.
      count_ = (total + kPeerChunkSize - 1) / kPeerChunkSize;
      frames_.reserve(count_);
    }
  }

  void append(std::string_view piece) {
    while (!piece.empty()) {
      // A chunk is opened only when there are bytes to put in it, so a piece ending exactly on a
      // chunk boundary leaves no empty frame behind.
      if (room_ == 0) start_chunk();
      const std::size_t n = std::min(room_, piece.size());
      frames_.back().bytes.append(piece.substr(0, n));
      room_ -= n;
      piece.remove_prefix(n);
    }
  }

  PeerFrames finish() && { return std::move(frames_); }

 private:
  void start_chunk() {
    // Read before the new frame is added, hence the + 1.
    const bool last = frames_.size() + 1 == count_;
    // The remainder after the full chunks: for 150,000 bytes, 150,000 - 2 * 65,536 = 18,928.
    const std::size_t size = last ? total_ - (count_ - 1) * kPeerChunkSize : kPeerChunkSize;
    PeerFrame& f = frames_.emplace_back(PeerFrame{true, {}});
    f.bytes.reserve(kChunkHeaderSize + size);
    f.bytes.push_back(static_cast<char>(kChunkForm));
    f.bytes.push_back(static_cast<char>(lane_));
    f.bytes.push_back(static_cast<char>((json_ ? kChunkJson : 0) | (last ? kChunkLast : 0)));
    // Counts payload only; the 3 header bytes come on top, so a full chunk frame is 65,539 bytes
    // long.
    room_ = size;
  }

  std::size_t total_;
  bool json_;
  PeerLane lane_;
  std::size_t count_ = 0;
  std::size_t room_ = 0;  // bytes the current frame still takes
  PeerFrames frames_;
};

PeerFrames output_frames(const peer_message::SessionOutput& o, PeerLane lane) {
  char header[kOutputHeaderSize];
  header[0] = static_cast<char>(kOutputForm);
  std::memcpy(header + 1, o.subscriber_id.bytes().data(), 16);
  put_u64(header + 17, o.seq);
  // The header counts towards the total, and in a chunked message it sits only at the front of the
  // first chunk's payload.
  FrameCutter cut(sizeof header + o.data.size(), false, lane);
  cut.append({header, sizeof header});
  cut.append(o.data);
  return std::move(cut).finish();
}

PeerFrames input_frames(const peer_message::PeerSendPtyInput& in, PeerLane lane) {
  char header[kInputHeaderSize];
  header[0] = static_cast<char>(kInputForm);
  std::memcpy(header + 1, in.session_id.bytes().data(), 16);
  // Two bytes hold the length, so the caller must have checked that it is at most 0xFFFF; 300 is
  // written as 0x01, 0x2C.
  header[17] = static_cast<char>(in.connection_id.size() >> 8);
  header[18] = static_cast<char>(in.connection_id.size() & 0xFF);
  const std::string_view data(reinterpret_cast<const char*>(in.data.bytes.data()), in.data.bytes.size());
  FrameCutter cut(sizeof header + in.connection_id.size() + data.size(), false, lane);
  cut.append({header, sizeof header});
  cut.append(in.connection_id);
  cut.append(data);
  return std::move(cut).finish();
}

std::string control_frame(std::uint8_t form, std::uint64_t seq) {
  std::string out(9, '\0');
  out[0] = static_cast<char>(form);
  put_u64(out.data() + 1, seq);
  return out;
}

}  // namespace

Result<PeerFrames> encode_peer_message(const PeerMessage& m, PeerLane lane) {
  if (const auto* o = m.get<peer_message::SessionOutput>()) return output_frames(*o, lane);
  // A connection id too long for the two-byte length falls through to the JSON form instead of
  // being cut.
  if (const auto* in = m.get<peer_message::PeerSendPtyInput>(); in && in->connection_id.size() <= 0xFFFF)
    return input_frames(*in, lane);
  auto text = write_peer_message(m);
  if (!text) return std::unexpected(std::move(text.error()));
  // Text that fits one frame is moved into it, which spares the copy that FrameCutter would make.
  if (text->size() <= kPeerChunkSize) {
    PeerFrames one;
    one.push_back({false, std::move(*text)});
    return one;
  }
  FrameCutter cut(text->size(), true, lane);
  cut.append(*text);
  return std::move(cut).finish();
}

std::optional<PeerMessage> decode_binary_peer_frame(std::string_view b, const Uuid& peer) {
  if (b.empty()) return std::nullopt;
  switch (static_cast<std::uint8_t>(b[0])) {
    case kOutputForm: {
      if (b.size() < kOutputHeaderSize) return std::nullopt;
      const std::string_view data = b.substr(kOutputHeaderSize);
      // Runs on the joined payload, so a character split between two chunks does not count as
      // invalid.
      if (const std::size_t bad = text::first_invalid_utf8(data); bad != std::string_view::npos) {
        kLog.warn("peer output frame payload is not UTF-8",
                  {log::kv("peer_id", peer.to_string()), log::kv("error", fmt::format("invalid UTF-8 at byte {}", bad))});
        return std::nullopt;
      }
      return PeerMessage::make(peer_message::SessionOutput{uuid_at(b.data() + 1), get_u64(b.data() + 17), std::string(data)});
    }
    case kInputForm: {
      if (b.size() < kInputHeaderSize) return std::nullopt;
      const std::size_t n = (static_cast<std::size_t>(static_cast<unsigned char>(b[17])) << 8) |
                            static_cast<unsigned char>(b[18]);
      // The header check alone does not cover the id, whose length comes from the sender; equality
      // is allowed and means empty input data.
      if (b.size() < kInputHeaderSize + n) return std::nullopt;
      const std::string_view connection_id = b.substr(kInputHeaderSize, n);
      if (text::first_invalid_utf8(connection_id) != std::string_view::npos) return std::nullopt;
      const std::string_view data = b.substr(kInputHeaderSize + n);
      peer_message::PeerSendPtyInput in{uuid_at(b.data() + 1), {}, std::string(connection_id)};
      // Terminal input is taken as raw bytes, with no UTF-8 check, unlike the id before it.
      in.data.bytes.assign(data.begin(), data.end());
      return PeerMessage::make(std::move(in));
    }
    // Ping, pong and chunk forms end here as well, so one of them inside joined chunks yields
    // nothing.
    default:
      return std::nullopt;
  }
}

std::string ping_frame(std::uint64_t seq) { return control_frame(kPingForm, seq); }
std::string pong_frame(std::uint64_t seq) { return control_frame(kPongForm, seq); }

std::uint64_t control_frame_sequence(std::string_view b) { return get_u64(b.data() + 1); }

}  // namespace wendro::cluster
