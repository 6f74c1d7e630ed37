#pragma once
// Frames between the daemon and a terminal holder: a 32-bit little-endian length (the kind
// byte plus the payload, 1 to 4,194,304), a kind byte and a payload. Control frames carry a
// JSON body, terminal data travels as raw bytes, and the handshake frames (hello, hello_ok)
// open with the tag "HLDR" and a 32-bit protocol version, so that two sides of different
// versions can still tell each other theirs: a handshake of another version has no body.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/holder/holder_bodies.hpp"
#include "util/error.hpp"

namespace wendro::holder {

inline constexpr std::uint32_t kProtocolVersion = 2;
inline constexpr std::uint32_t kMaxFrameLength = 4194304;
// Output frames carry at most this many bytes of terminal output.
inline constexpr std::size_t kMaxOutputChunk = 65536;

enum class FrameKind : std::uint8_t {
  hello = 0x01,
  hello_ok = 0x02,
  spawn = 0x03,
  spawned = 0x04,
  error = 0x05,
  respawn = 0x06,
  input = 0x10,
  output = 0x11,
  resize = 0x12,
  repaint = 0x13,
  exited = 0x14,
  terminate = 0xFF,
};

struct Hello {
  std::uint32_t version = kProtocolVersion;
  std::optional<HelloBody> body;  // only for kProtocolVersion
};
struct HelloOk {
  std::uint32_t version = kProtocolVersion;
  std::optional<HelloOkBody> body;
};
struct Spawn {
  SpawnSpec spec;
};
struct Respawn {
  SpawnSpec spec;
};
struct Input {
  std::string bytes;
};
struct Output {
  std::uint64_t offset = 0;  // absolute position of the first byte in the holder's output
  std::string data;
};
struct Repaint {};
struct Terminate {
  std::uint32_t grace_ms = 0;
};

using Frame = std::variant<Hello, HelloOk, Spawn, SpawnedBody, ErrorBody, Respawn, Input, Output, ResizeBody, Repaint,
                           ExitedBody, Terminate>;

FrameKind kind_of(const Frame& frame);
// "0x11": a kind byte as errors and logs name it.
std::string kind_text(std::uint8_t kind);

// The complete frame: length, kind and payload.
std::string encode_frame(const Frame& frame);
// The 5-byte head of an output frame carrying `data_size` bytes, and its 8-byte offset: a
// sender can write the head and the data without copying the data into one buffer.
std::string encode_output_head(std::uint64_t offset, std::size_t data_size);

// Accepts a length of 1 to 4,194,304; else "holder frame length N out of range".
Result<std::uint32_t> check_frame_length(std::uint32_t length);

// `bytes` is the kind byte followed by the payload.
Result<Frame> decode_frame(std::string_view bytes);

}  // namespace wendro::holder
