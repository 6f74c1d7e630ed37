#pragma once
// Which outbound lane of a peer link a peer message travels on, and how its sender treats a
// full lane. Both are fixed per kind; the senders compute them once per message, before
// queueing it on every target link.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/peer_message/peer_message.hpp"

namespace wendro {

// The index of one of the five outbound lanes of a peer link, each a bounded queue.
using PeerLane = std::uint8_t;
inline constexpr std::size_t kPeerLaneCount = 5;
// Control and requests, with forwarded requests and responses up to kForwardedSmallMax.
inline constexpr PeerLane kPeerControlLane = 0;
inline constexpr PeerLane kPeerOutputLane = 1;  // session output
inline constexpr PeerLane kPeerLargeForwardLane = 2;  // larger forwarded requests and responses
inline constexpr PeerLane kPeerReplicationLane = 3;  // replication, snapshots, announcements
inline constexpr PeerLane kPeerLargeTransferLane = 4;  // large state transfers
// The largest forwarded JSON payload, in bytes, that still rides the control lane.
inline constexpr std::size_t kForwardedSmallMax = 65'536;

enum class PeerDelivery : std::uint8_t {
  Lossy,   // never waits: on a full lane the message is dropped with kLossyDropWarning
  Wait,    // waits for room up to kPeerWaitLimit
  NoWait,  // never waits: on a full lane the send fails
};

// Wait and NoWait messages must not be lost: when one cannot be queued, the sender closes the
// link, so that the peer starts over from a fresh snapshot when it reconnects.
constexpr bool is_critical(PeerDelivery d) { return d != PeerDelivery::Lossy; }

inline constexpr std::chrono::seconds kPeerWaitLimit{8};
// Whatever its class, a message on the large-transfer lane waits this long for room.
inline constexpr std::chrono::seconds kPeerLargeTransferWaitLimit{120};

// How long a sender waits for room on a full lane before the class's outcome (drop or fail).
constexpr std::chrono::seconds peer_send_wait_limit(PeerDelivery d, PeerLane lane) {
  if (lane == kPeerLargeTransferLane) return kPeerLargeTransferWaitLimit;
  return d == PeerDelivery::Wait ? kPeerWaitLimit : std::chrono::seconds{0};
}

inline constexpr std::string_view kLossyDropWarning = "dropping lossy peer message: outbound channel full";
inline constexpr std::string_view kCriticalSendDropped =
    "critical send dropped: peer outbound channel full - disconnecting to force resnapshot on reconnect";

// `payload_len` is the length in bytes of the carried JSON payload text of a forwarded request
// or response; other kinds ignore it.
PeerLane peer_message_lane(PeerMessageKind kind, std::size_t payload_len);
PeerDelivery peer_message_delivery(PeerMessageKind kind);

inline PeerLane peer_message_lane(const PeerMessage& m, std::size_t payload_len) {
  return peer_message_lane(m.kind, payload_len);
}
inline PeerDelivery peer_message_delivery(const PeerMessage& m) { return peer_message_delivery(m.kind); }

}  // namespace wendro
