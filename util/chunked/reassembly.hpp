#pragma once
// Turns a client link's raw message stream back into whole messages: chunk frames become one
// text message, output-part frames are joined into the output frame that ends them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/error.hpp"

namespace wendro::chunked {

inline constexpr std::size_t kMaxChunkedStreams = 16;
inline constexpr std::size_t kMaxChunkedMessage = 64u << 20;
// Sessions whose output parts are held at once; a part of one more session evicts the oldest.
inline constexpr std::size_t kMaxOutputPartSessions = 16;

// One push into the assembler: the whole message, nothing yet, or a dropped message.
struct ChunkComplete {
  std::string bytes;
};
struct ChunkPending {};
struct ChunkDropped {
  std::string reason;
};
using ChunkPush = std::variant<ChunkComplete, ChunkPending, ChunkDropped>;

// A dropped message is dropped whole: the pieces of its stream that follow, up to and with its
// last one, are passed over rather than read as the start of another message.
class ChunkAssembler {
 public:
  explicit ChunkAssembler(std::size_t max_message = kMaxChunkedMessage) : max_message_(max_message) {}
  ChunkPush add_chunk(std::uint32_t stream_id, bool last, std::string_view piece);
  std::size_t in_flight() const { return partial_.size(); }

 private:
  struct Partial {
    std::uint32_t id;
    std::string bytes;
  };
  void remove(std::size_t index);
  // Remembers a dropped stream until its last piece (the oldest is forgotten past 16).
  void skip(std::uint32_t stream_id);
  std::vector<Partial> partial_;
  std::vector<std::uint32_t> skipped_;  // oldest first
  std::size_t max_message_;
};

// Holds the parts of at most kMaxOutputPartSessions sessions and at most `max_bytes` per
// output, so a peer cannot make the link hold unbounded memory. Parts that would grow an output
// past the limit are dropped, and that output then arrives as its final frame alone.
class OutputPartBuffer {
 public:
  using Session = std::array<std::uint8_t, 16>;
  explicit OutputPartBuffer(std::size_t max_bytes = kMaxChunkedMessage) : max_bytes_(max_bytes) {}
  void append_output_part(const Session& session, std::uint64_t sequence, std::string_view bytes);
  // The stored parts followed by the final bytes when the sequence matches; else the final
  // bytes alone (stored parts of another sequence are dropped). `joined` says which.
  std::string finish_output_part(const Session& session, std::uint64_t sequence, std::string_view final_bytes, bool& joined);

 private:
  struct Entry {
    Session session;
    std::uint64_t sequence;
    std::string bytes;
    bool overflowed = false;  // parts of this output went past the limit and were dropped
  };
  // Appends, or drops the output's parts when they would exceed the limit.
  void append(Entry& entry, std::string_view bytes);
  std::vector<Entry> entries_;  // oldest first
  std::size_t max_bytes_;
};

// One message of a WebSocket link.
struct WsMessage {
  enum class Kind { text, binary, ping, pong, close } kind = Kind::text;
  std::string data;
  bool operator==(const WsMessage&) const = default;
};

// What polling a message stream gives.
struct WsEnd {};
struct WsNotReady {};
using WsPoll = std::variant<WsMessage, WsEnd, WsNotReady, Error>;

class WsMessageSource {
 public:
  virtual ~WsMessageSource() = default;
  virtual WsPoll poll_next() = 0;
};

// The reassembly state of one link: each raw message goes in, and out comes the message to
// hand upwards, or none when the raw message was absorbed (a piece, a part, a dropped message).
// Synchronous and asynchronous readers share it; one task uses it.
class ServerMessageAssembler {
 public:
  explicit ServerMessageAssembler(std::size_t max_message = kMaxChunkedMessage)
      : chunks_(max_message), parts_(max_message) {}
  std::optional<WsMessage> accept(WsMessage raw);

 private:
  ChunkAssembler chunks_;
  OutputPartBuffer parts_;
};

// The wrapper a polled link reads through.
class ChunkedServerReader : public WsMessageSource {
 public:
  explicit ChunkedServerReader(WsMessageSource& inner, std::size_t max_message = kMaxChunkedMessage)
      : inner_(inner), assembler_(max_message) {}
  // reassemble_chunked_server_message: the next whole message, or the inner stream's end,
  // error or not-ready signal unchanged.
  WsPoll poll_next() override;

 private:
  WsMessageSource& inner_;
  ServerMessageAssembler assembler_;
};

}  // namespace wendro::chunked
