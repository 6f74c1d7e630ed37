#pragma once
// Turns a client link's raw message stream back into whole messages: chunk frames become one
// text message, output-part frames are joined into the output frame that ends them.

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "util/error.hpp"

namespace wendro::chunked {

inline constexpr std::size_t kMaxChunkedStreams = 16;
inline constexpr std::size_t kMaxChunkedMessage = 64u << 20;

// One push into the assembler: the whole message, nothing yet, or a dropped message.
struct ChunkComplete {
  std::string bytes;
};
struct ChunkPending {};
struct ChunkDropped {
  std::string reason;
};
using ChunkPush = std::variant<ChunkComplete, ChunkPending, ChunkDropped>;

class ChunkAssembler {
 public:
  explicit ChunkAssembler(std::size_t max_message = kMaxChunkedMessage) : max_message_(max_message) {}
  ChunkPush push(std::uint32_t stream_id, bool last, std::string_view piece);
  std::size_t in_flight() const { return partial_.size(); }

 private:
  struct Partial {
    std::uint32_t id;
    std::string bytes;
  };
  void remove(std::size_t index);
  std::vector<Partial> partial_;
  std::size_t max_message_;
};

class OutputPartBuffer {
 public:
  using Session = std::array<std::uint8_t, 16>;
  void add(const Session& session, std::uint64_t sequence, std::string_view bytes);
  // The stored parts followed by the final bytes when the sequence matches; else the final
  // bytes alone (stored parts of another sequence are dropped). `joined` says which.
  std::string take(const Session& session, std::uint64_t sequence, std::string_view final_bytes, bool& joined);

 private:
  struct Entry {
    Session session;
    std::uint64_t sequence;
    std::string bytes;
  };
  std::vector<Entry> entries_;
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

// The wrapper a link reads through; it owns its reassembly state and is used by one task.
class ChunkedServerReader : public WsMessageSource {
 public:
  explicit ChunkedServerReader(WsMessageSource& inner, std::size_t max_message = kMaxChunkedMessage)
      : inner_(inner), chunks_(max_message) {}
  // reassemble_chunked_server_message: the next whole message, or the inner stream's end,
  // error or not-ready signal unchanged.
  WsPoll poll_next() override;

 private:
  WsMessageSource& inner_;
  ChunkAssembler chunks_;
  OutputPartBuffer parts_;
};

}  // namespace wendro::chunked
