#pragma once
// A peer message queued on the outbound lanes of several peer links at once. Its wire form is
// encoded once, on the first link's demand, and every link then sends the same frames.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/peer_message/peer_message.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro {

// One WebSocket message of an encoded peer message.
struct PeerFrame {
  bool binary = false;
  std::string bytes;
};
using PeerFrames = std::vector<PeerFrame>;

// Turns a message into its frames (one, or the chunks of a split message, each stamped with
// the chunk stream id).
using PeerFrameEncoder = std::function<Result<PeerFrames>(const PeerMessage&, std::uint8_t chunk_stream_id)>;

class OutboundPeerMessage {
 public:
  OutboundPeerMessage(PeerMessage message, std::uint8_t chunk_stream_id, PeerFrameEncoder encoder)
      : message_(std::move(message)), chunk_stream_id_(chunk_stream_id), encoder_(std::move(encoder)) {}

  const PeerMessage& message() const { return message_; }
  std::uint8_t chunk_stream_id() const { return chunk_stream_id_; }

  // The frames, encoded on the first call (which `asking_peer` made) and shared from then on;
  // null when encoding failed, for this and every later caller. A failure is logged once.
  std::shared_ptr<const PeerFrames> encoded_frames(const Uuid& asking_peer) const;

 private:
  void fill_frames(const Uuid& asking_peer) const;

  PeerMessage message_;
  std::uint8_t chunk_stream_id_;
  PeerFrameEncoder encoder_;
  mutable std::once_flag filled_;
  mutable std::shared_ptr<const PeerFrames> frames_;  // written once, under filled_
};

}  // namespace wendro
