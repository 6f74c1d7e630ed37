#pragma once
// One peer message on its way to one or many peer links. A broadcast makes one holder and
// queues the same one on every target link's lane; its frames are encoded once, when the first
// link's writer asks for them, and every link then sends that same shared list.

#include <memory>
#include <mutex>

#include "cluster/wire/frames.hpp"
#include "cluster/wire/lanes.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::cluster {

class OutboundMessage {
 public:
  using Encoder = Result<PeerFrames> (*)(const PeerMessage&, PeerLane);

  // `lane` is the message's lane_for, which also stamps its chunks; tests pass their own encoder.
  OutboundMessage(PeerMessage message, PeerLane lane, Encoder encoder = encode_peer_message)
      : message_(std::move(message)), lane_(lane), encoder_(encoder) {}

  const PeerMessage& message() const { return message_; }
  PeerLane lane() const { return lane_; }

  // The frames, encoded on the first call (made by the link to `asking_peer`) and shared from
  // then on; concurrent first callers wait for that one encoding. Null when encoding failed,
  // for this and every later caller: the failure is logged once, naming the first peer.
  std::shared_ptr<const PeerFrames> encoded_frames(const Uuid& asking_peer) const;

 private:
  void fill_frames(const Uuid& asking_peer) const;

  PeerMessage message_;
  PeerLane lane_;
  Encoder encoder_;
  mutable std::once_flag filled_;
  mutable std::shared_ptr<const PeerFrames> frames_;  // written once, under filled_
};

// The holder of `message` on the lane lane_for gives it.
std::shared_ptr<const OutboundMessage> new_outbound_message(PeerMessage message);
// The holder of `message` on a lane the caller chose (anti-entropy sends everything on Bulk).
inline std::shared_ptr<const OutboundMessage> new_outbound_frame(PeerMessage message, PeerLane lane) {
  return std::make_shared<const OutboundMessage>(std::move(message), lane);
}

}  // namespace wendro::cluster
