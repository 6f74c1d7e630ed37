#pragma once
// The receiving side of a peer link: each WebSocket message read becomes a peer message, a
// ping or pong, or nothing yet (a chunk of a message still in progress, or something dropped).
// Chunks are joined per lane, since the chunks of messages on different lanes interleave.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "cluster/wire/frames.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::cluster {

struct PeerPing {
  std::uint64_t seq = 0;
  bool operator==(const PeerPing&) const = default;
};
struct PeerPong {
  std::uint64_t seq = 0;
  bool operator==(const PeerPong&) const = default;
};

// What one received WebSocket message gives: nothing to deliver (monostate), a message, a
// ping, a pong, or the error of JSON text that is no peer message.
using PeerInbound = std::variant<std::monostate, PeerMessage, PeerPing, PeerPong, Error>;

// The chunks received so far of the message in progress on each lane of one link direction.
// Owned by the link's reader alone.
class LaneBuffers {
 public:
  // `limit`: the largest joined message (tests pass a small one).
  explicit LaneBuffers(std::size_t limit = kPeerMessageLimit) : limit_(limit) {}

  // The bytes held for `lane` (tests look at them).
  std::string_view held(PeerLane lane) const { return lanes_[static_cast<std::size_t>(lane)].bytes; }

 private:
  friend PeerInbound decode_peer_frame(LaneBuffers&, bool, std::string_view, const Uuid&);
  struct Lane {
    std::string bytes;
    // The message in progress went over the limit: its remaining chunks are dropped up to its
    // last one, so that no tail of it is read as a message of its own.
    bool dropping = false;
  };
  std::size_t limit_;
  std::array<Lane, kPeerLaneCount> lanes_;
};

// `binary`: the WebSocket message's type; `peer` names the sending node in log lines. Logs
// (target wendro_cluster::wire) malformed chunk headers, oversized messages and session output
// that is not UTF-8; the caller reports decoding errors.
PeerInbound decode_peer_frame(LaneBuffers& buffers, bool binary, std::string_view bytes, const Uuid& peer);

}  // namespace wendro::cluster
