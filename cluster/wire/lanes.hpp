#pragma once
// Which outbound lane of a peer link a peer message travels on, and what its sender does when
// that lane is full. Both are fixed properties of the message's kind (one constant table in
// lanes.cpp); only the forwarded request and response also look at their payload's size.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/peer_message/peer_message.hpp"

namespace wendro::cluster {

// The five outbound lanes of a peer link, in the order of urgency in which its writer drains
// them. The value is also the lane byte of a chunk frame.
enum class PeerLane : std::uint8_t {
  Interactive,  // control requests and acks, syncs, subscriptions, terminal input, small forwards
  Output,       // session output
  Transfer,     // forwarded requests and responses too large for Interactive
  Replication,  // hello, summary, replicated changes, announcements, snapshots
  Bulk,         // anti-entropy digests and agent content
};
inline constexpr std::size_t kPeerLaneCount = 5;
// How many messages each lane holds before it is full, by lane.
inline constexpr std::array<std::size_t, kPeerLaneCount> kPeerLaneCapacity = {256, 256, 16, 256, 16};

std::string_view lane_name(PeerLane lane);

// What a sender does when the message's lane is full.
enum class DeliveryPolicy : std::uint8_t {
  Lossy,      // dropped; the send still reports success
  Awaitable,  // waits up to kAwaitableWait for room, then fails as timed out
  Critical,   // not queued: the peer is disconnected, and the state exchange of its next link repairs the loss
};

std::string_view policy_name(DeliveryPolicy policy);

// The largest forwarded payload text, in bytes, that still rides the Interactive lane.
inline constexpr std::size_t kForwardedInteractiveMax = 65'536;

inline constexpr std::chrono::seconds kAwaitableWait{8};
// Whatever the policy, a message on the Bulk lane waits this long for room.
inline constexpr std::chrono::seconds kBulkWait{120};

// How long a send waits for room on a full lane before the policy's outcome; zero: never waits.
constexpr std::chrono::seconds send_wait_limit(DeliveryPolicy policy, PeerLane lane) {
  if (lane == PeerLane::Bulk) return kBulkWait;
  return policy == DeliveryPolicy::Awaitable ? kAwaitableWait : std::chrono::seconds{0};
}

DeliveryPolicy delivery_policy_of(PeerMessageKind kind);
using PeerDelivery = DeliveryPolicy;
inline PeerDelivery peer_message_delivery(PeerMessageKind kind) { return delivery_policy_of(kind); }
inline DeliveryPolicy delivery_policy_of(const PeerMessage& m) { return delivery_policy_of(m.kind); }

// The lane of a kind; `payload_len` is the byte length of the payload text of a forwarded
// request or response, and other kinds ignore it.
PeerLane peer_message_lane(PeerMessageKind kind, std::size_t payload_len);
// The lane of a message: its kind's, with the size of a forwarded payload.
PeerLane lane_for(const PeerMessage& m);
// The same look-ups under the names the senders use.
inline DeliveryPolicy delivery_class(const PeerMessage& m) { return delivery_policy_of(m); }
using PeerSendClass = DeliveryPolicy;
inline PeerSendClass send_class(const PeerMessage& m) { return delivery_policy_of(m); }
inline DeliveryPolicy delivery_mode_of(const PeerMessage& m) { return delivery_policy_of(m); }
inline PeerLane lane_of(const PeerMessage& m) { return lane_for(m); }

}  // namespace wendro::cluster
