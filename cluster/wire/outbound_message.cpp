/*
 * Encodes a peer message into frames at most once per holder and hands the same immutable list to
 * its callers. A failed encoding is logged and shows up to callers only as a null list.
 */
#include "cluster/wire/outbound_message.hpp"

#include "util/log/log.hpp"

namespace wendro::cluster {

namespace {
const log::Log kLog("wendro_cluster::transport");
}

std::shared_ptr<const PeerFrames> OutboundMessage::encoded_frames(const Uuid& asking_peer) const {
  // call_once counts a normal return as done, even after a failed encoding, so the failure is not
  // retried; only an exception leaving fill_frames would let a later caller run it again.
  std::call_once(filled_, [&] { fill_frames(asking_peer); });
  return frames_;
}

void OutboundMessage::fill_frames(const Uuid& asking_peer) const {
  auto frames = encoder_(message_, lane_);
  if (!frames) {
    kLog.error("failed to serialize outbound peer message",
               {log::kv("peer_id", asking_peer.to_string()), log::kv("error", frames.error().message())});
    return;  // stays null: no link sends this message
  }
  if (frames->empty()) return;  // an encoder that yields nothing has nothing to send either
  frames_ = std::make_shared<const PeerFrames>(std::move(*frames));
}

std::shared_ptr<const OutboundMessage> new_outbound_message(PeerMessage message) {
  const PeerLane lane = lane_for(message);
  return std::make_shared<const OutboundMessage>(std::move(message), lane);
}

}  // namespace wendro::cluster
