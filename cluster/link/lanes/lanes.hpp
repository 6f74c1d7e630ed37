#pragma once
// The five bounded outbound lanes of one peer link and its queue of pongs, shared by every
// sender (many) and the link's writer (one). A sender queues under its message's delivery
// policy; the writer always takes from the most urgent lane that holds something.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cluster/wire/lanes.hpp"
#include "cluster/wire/outbound_message.hpp"
#include "util/async/change_signal.hpp"
#include "util/uuid.hpp"

namespace wendro::cluster {

enum class PeerSendError { Full, TimedOut, Closed };
std::string_view send_error_text(PeerSendError e);

using OutboundRef = std::shared_ptr<const OutboundMessage>;

struct LaneSendResult {
  std::optional<PeerSendError> error;
  bool dropped = false;  // a Lossy message found its lane full and was dropped (reported as success)
};

class LinkLanes {
 public:
  explicit LinkLanes(std::array<std::size_t, kPeerLaneCount> capacity = kPeerLaneCapacity) : capacity_(capacity) {}

  // One message on its lane under `policy`: Bulk waits up to kBulkWait for room whatever the
  // policy; otherwise Critical and Lossy never wait and Awaitable waits up to kAwaitableWait.
  // `peer` names the link in the log line of a dropped Lossy message.
  boost::asio::awaitable<LaneSendResult> send_on_lane(Uuid peer, OutboundRef message, DeliveryPolicy policy);
  // Waits up to `wait` for room on the message's lane: queued, TimedOut or Closed (at once
  // when the lanes close during the wait).
  boost::asio::awaitable<LaneSendResult> send_with_deadline(OutboundRef message,
                                                            std::chrono::steady_clock::duration wait = kBulkWait);
  // A message of `kind` that says what holds at the moment it is queued: `build` runs under
  // the lanes' lock, only when the kind's lane has room, so no other message joins this link
  // between the building and the queueing. Never waits: a full lane drops a Lossy message
  // (reported as success), is Full for a Critical one and TimedOut for any other. `build`
  // returns a message of `kind` and must not touch these lanes. Not for the forwarded request
  // and response, whose lane follows their size.
  LaneSendResult push_built(Uuid peer, PeerMessageKind kind, const std::function<PeerMessage()>& build);

  // The writer's side.
  OutboundRef pop(PeerLane& lane);
  // The most urgent lane holding a message, if any.
  std::optional<PeerLane> ready_lane() const;
  void push_pong(std::uint64_t seq);
  std::optional<std::uint64_t> pop_pong();
  // Wakes the writer when a message or pong arrives or the lanes close.
  async::ChangeSignal& wake() { return wake_; }

  // No more messages: queued ones stay for the writer to drop, senders get Closed.
  void close();
  bool closed() const;
  std::size_t queued(PeerLane lane) const;

 private:
  enum class Push { Queued, Full, Closed };
  Push try_push(PeerLane lane, const OutboundRef& message);

  std::array<std::size_t, kPeerLaneCount> capacity_;
  mutable std::mutex mutex_;
  std::array<std::deque<OutboundRef>, kPeerLaneCount> lanes_;
  std::deque<std::uint64_t> pongs_;
  bool closed_ = false;
  async::ChangeSignal wake_;
  std::array<async::ChangeSignal, kPeerLaneCount> room_;
};

// The writer's lane step: which frame goes next. A message's frames go out one per step, and
// each step starts again from the most urgent lane, so an urgent message waits for at most one
// frame of a long one.
class LaneCursor {
 public:
  // The next frame to write, or none while every lane is empty.
  std::optional<PeerFrame> next_lane_frame(LinkLanes& lanes, const Uuid& peer);

 private:
  struct InProgress {
    std::shared_ptr<const PeerFrames> frames;
    std::size_t next = 0;
  };
  std::array<InProgress, kPeerLaneCount> current_;
};

}  // namespace wendro::cluster
