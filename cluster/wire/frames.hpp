#pragma once
// How a peer message becomes the WebSocket messages of a peer link, and the binary forms read
// back. Most kinds travel as JSON text; session output and terminal input have compact binary
// forms; an encoding longer than kPeerChunkSize goes as chunk messages stamped with the lane it
// is sent on, which the receiver joins per lane (frame_decoder.hpp).
//
// Binary messages, by first byte:
//   0xC0 session output: subscriber_id (16 bytes), seq (u64 big-endian), data (UTF-8)
//   0xC1 terminal input: session_id (16 bytes), n (u16 big-endian), connection_id (n bytes), data
//   0xC2 chunk: lane, flags (kChunkLast, kChunkJson), then up to kPeerChunkSize bytes
//   0xC3 ping / 0xC4 pong: sequence (u64 big-endian)

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/wire/lanes.hpp"
#include "protocol/peer_message/peer_message.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::cluster {

inline constexpr std::uint8_t kOutputForm = 0xC0;
inline constexpr std::uint8_t kInputForm = 0xC1;
inline constexpr std::uint8_t kChunkForm = 0xC2;
inline constexpr std::uint8_t kPingForm = 0xC3;
inline constexpr std::uint8_t kPongForm = 0xC4;

inline constexpr std::uint8_t kChunkLast = 1;  // the last chunk of its message
inline constexpr std::uint8_t kChunkJson = 2;  // the joined bytes are JSON text, not a binary form

inline constexpr std::size_t kOutputHeaderSize = 25;
inline constexpr std::size_t kInputHeaderSize = 19;
inline constexpr std::size_t kChunkHeaderSize = 3;
// An encoding up to this size goes whole; a longer one is cut into pieces of this size.
inline constexpr std::size_t kPeerChunkSize = 65'536;
// The largest message a receiver joins from chunks.
inline constexpr std::size_t kPeerMessageLimit = 268'435'456;

// One WebSocket message of a peer link.
struct PeerFrame {
  bool binary = false;
  std::string bytes;
  bool operator==(const PeerFrame&) const = default;
};
using PeerFrames = std::vector<PeerFrame>;

// The messages that carry `m` on `lane`, in sending order, or the JSON writer's error.
Result<PeerFrames> encode_peer_message(const PeerMessage& m, PeerLane lane);

// A session output or terminal input message from its binary form (unchunked, or joined from
// chunks); nothing for any other or malformed bytes. Output that is not UTF-8 is logged.
std::optional<PeerMessage> decode_binary_peer_frame(std::string_view bytes, const Uuid& peer);

std::string ping_frame(std::uint64_t seq);
std::string pong_frame(std::uint64_t seq);
// The sequence of a ping or pong message; `b` holds at least 9 bytes.
std::uint64_t control_frame_sequence(std::string_view b);

}  // namespace wendro::cluster
