#pragma once
// The binary frames of the client link. Terminal output and input travel as binary WebSocket
// frames rather than JSON, and a JSON message too long for one text frame travels as chunk
// frames; byte 0 names the frame's kind, integers are big-endian:
//
//   0x01 output       session id (16 bytes), seq (8 bytes), output bytes     daemon to client
//   0x05 output part  as 0x01; a piece of one output chunk, before its 0x01  daemon to client
//   0x02 reserved     as 0x01; decoded, never sent, ignored by every reader
//   0x03 input        session id (16 bytes), input bytes                     client to daemon
//   0x04 chunk        stream id (4 bytes), flags (bit 0: last piece), piece   both ways
//
// An output frame is the wire form of the server message "output"; an input frame that of
// the request "send_pty_input". The daemon's pings on the same link are WebSocket pings, not
// binary frames; their payloads are encoded here too.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/server_message/sessions.hpp"
#include "util/uuid.hpp"

namespace wendro {

struct BinaryFrame {
  struct Output {
    Uuid session_id;
    std::uint64_t seq = 0;
    std::string payload;  // terminal bytes, verbatim
  };
  struct Reserved : Output {};
  struct OutputPart : Output {};  // may end inside a UTF-8 sequence; only the joined chunk is whole
  struct Input {
    Uuid session_id;
    std::string data;  // the exact bytes for the terminal
  };
  struct Chunk {
    std::uint32_t stream_id = 0;
    bool last = false;
    std::string piece;  // a run of one message's JSON text
  };
  std::variant<Output, Reserved, OutputPart, Input, Chunk> v;
};

// None for an empty message, an unknown kind byte or a frame shorter than its layout; there
// is no other error.
std::optional<BinaryFrame> decode_binary_frame(std::string_view bytes);

std::string encode_output_frame(const Uuid& session_id, std::uint64_t seq, std::string_view payload);
// Kind 0x05 when `part`, else 0x01; the runs are joined in order (several queued chunks in one
// frame, one piece of a long chunk, or a joined chunk rebuilt by a receiver).
std::string encode_output_frame_pieces(const Uuid& session_id, std::uint64_t seq, bool part,
                                       std::span<const std::string_view> runs);
std::string encode_chunk_frame(std::uint32_t stream_id, bool last, std::string_view piece);
std::string encode_input_frame(const Uuid& session_id, std::string_view data);

// The "output" message as its frame, and back.
std::string output_frame(const server_message::Output& m);
server_message::Output output_message(BinaryFrame::Output frame);

// The payload of a daemon's ping: 0xC1 and the count of bulk bytes sent so far (after bulk
// frames), or 0xC2 and a probe id (on an idle link, to time the round trip). Clients echo it.
struct LinkPing {
  enum class Kind : std::uint8_t { BulkBytes = 0xC1, Probe = 0xC2 };
  Kind kind = Kind::Probe;
  std::uint64_t value = 0;
  bool operator==(const LinkPing&) const = default;
};
std::string encode_link_ping(const LinkPing& ping);
// None for a payload that is not nine bytes with one of the two kinds.
std::optional<LinkPing> decode_link_ping(std::string_view payload);

}  // namespace wendro
