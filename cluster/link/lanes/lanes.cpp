/*
 * Queues outbound messages for one peer link in bounded lanes, from many senders to one writer.
 * Senders push under the mutex and then signal `wake_`; the writer pops from the lowest-numbered
 * lane that holds something and signals that lane's room, which lets a waiting sender try again.
 * Pongs travel in a queue of their own beside the lanes. Closing sets a flag that later pushes see
 * and wakes both sides, while messages already queued stay where they are. Signals are sent after
 * the mutex is released, so a woken party does not run straight into the lock.
 */
#include "cluster/link/lanes/lanes.hpp"

#include "cluster/link/lanes/peer_counters.hpp"

#include <boost/asio/this_coro.hpp>

#include "util/log/log.hpp"
#include "util/clock.hpp"

namespace wendro::cluster {
namespace {
const log::Log kLog("wendro_cluster::transport");
// The enum's value is the array slot, so the numeric order of PeerLane is also the order of
// urgency used by pop and ready_lane.
std::size_t index(PeerLane lane) { return static_cast<std::size_t>(lane); }
}  // namespace

std::string_view send_error_text(PeerSendError e) {
  switch (e) {
    case PeerSendError::Full: return "peer outbound channel is full (overload)";
    case PeerSendError::TimedOut: return "peer outbound channel send timed out";
    case PeerSendError::Closed: return "peer outbound channel closed";
  }
  return "";
}

LinkLanes::Push LinkLanes::try_push(PeerLane lane, const OutboundRef& message) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return Push::Closed;
    auto& q = lanes_[index(lane)];
    // With a capacity of 4 and 4 messages queued, the fifth push is Full. Closed is tested first,
    // so a closed link never reports Full.
    if (q.size() >= capacity_[index(lane)]) return Push::Full;
    q.push_back(message);
  }
  bench_counters::count_queued(message->message().kind);
  wake_.notify();
  return Push::Queued;
}

boost::asio::awaitable<LaneSendResult> LinkLanes::send_on_lane(Uuid peer, OutboundRef message, DeliveryPolicy policy) {
  const PeerLane lane = message->lane();
  const auto wait = send_wait_limit(policy, lane);
  // A zero limit means the message may not wait: one attempt decides. Full is then an error for
  // Critical, while other policies drop the message and report success with `dropped` set.
  if (wait.count() == 0) {
    switch (try_push(lane, message)) {
      case Push::Queued: co_return LaneSendResult{};
      case Push::Closed: co_return LaneSendResult{PeerSendError::Closed};
      case Push::Full:
        if (policy == DeliveryPolicy::Critical) co_return LaneSendResult{PeerSendError::Full};
        kLog.debug("dropping lossy peer message: outbound channel full", {log::kv("peer", peer.to_string())});
        bench_counters::count_dropped(message->message().kind);
        co_return LaneSendResult{std::nullopt, true};
    }
  }
  co_return co_await send_with_deadline(std::move(message), wait);
}

boost::asio::awaitable<LaneSendResult> LinkLanes::send_with_deadline(OutboundRef message,
                                                                     std::chrono::steady_clock::duration wait) {
  const PeerLane lane = message->lane();
  // Fixed once, before the loop, so being woken and finding the lane full again does not extend
  // the total wait.
  const auto deadline = wendro::Clock::real().now_steady() + wait;
  auto executor = co_await boost::asio::this_coro::executor;
  while (true) {
    // Listening starts before the attempt. Were it the other way round, room freed between a Full
    // result and the wait would go unnoticed and the sender could sleep until its deadline.
    auto listener = room_[index(lane)].listen(executor);
    switch (try_push(lane, message)) {
      case Push::Queued: co_return LaneSendResult{};
      case Push::Closed: co_return LaneSendResult{PeerSendError::Closed};
      // Leaves the switch, not the loop: control goes on to the wait and then to another attempt.
      case Push::Full: break;
    }
    if (!co_await listener.wait(deadline)) co_return LaneSendResult{PeerSendError::TimedOut};
  }
}

LaneSendResult LinkLanes::push_built(Uuid peer, PeerMessageKind kind, const std::function<PeerMessage()>& build) {
  // The size is passed as 0, which is why kinds whose lane depends on their size must not come
  // this way.
  const PeerLane lane = peer_message_lane(kind, 0);
  OutboundRef message;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return LaneSendResult{PeerSendError::Closed};
    auto& q = lanes_[index(lane)];
    if (q.size() < capacity_[index(lane)]) {
      // Runs with `mutex_` held. The mutex is not recursive, so a `build` that called back into
      // these lanes would deadlock.
      message = new_outbound_frame(build(), lane);
      q.push_back(message);
    }
  }
  // Still null when the lane was full; `build` was not called in that case.
  if (message) {
    bench_counters::count_queued(kind);
    wake_.notify();
    return LaneSendResult{};
  }
  switch (delivery_policy_of(kind)) {
    case DeliveryPolicy::Lossy:
      kLog.debug("dropping lossy peer message: outbound channel full", {log::kv("peer", peer.to_string())});
      bench_counters::count_dropped(kind);
      return LaneSendResult{std::nullopt, true};
    case DeliveryPolicy::Critical: return LaneSendResult{PeerSendError::Full};
    case DeliveryPolicy::Awaitable: break;
  }
  return LaneSendResult{PeerSendError::TimedOut};
}

// Scans from lane 0 and takes the oldest message of the first lane that is not empty. `lane` is
// written only when a message is returned; with all lanes empty the result is null and `lane`
// keeps its old value.
OutboundRef LinkLanes::pop(PeerLane& lane) {
  OutboundRef out;
  {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < kPeerLaneCount && !out; ++i) {
      if (lanes_[i].empty()) continue;
      out = std::move(lanes_[i].front());
      lanes_[i].pop_front();
      lane = static_cast<PeerLane>(i);
    }
  }
  // One slot has been freed, so senders waiting for this lane are told to try again.
  if (out) room_[index(lane)].notify();
  return out;
}

std::optional<PeerLane> LinkLanes::ready_lane() const {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < kPeerLaneCount; ++i)
    if (!lanes_[i].empty()) return static_cast<PeerLane>(i);
  return std::nullopt;
}

// Pongs are not subject to lane capacities, so a full lane does not hold one back.
void LinkLanes::push_pong(std::uint64_t seq) {
  {
    std::lock_guard lock(mutex_);
    pongs_.push_back(seq);
  }
  wake_.notify();
}

std::optional<std::uint64_t> LinkLanes::pop_pong() {
  std::lock_guard lock(mutex_);
  if (pongs_.empty()) return std::nullopt;
  auto seq = pongs_.front();
  pongs_.pop_front();
  return seq;
}

void LinkLanes::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake_.notify();
  // Senders waiting in send_with_deadline wake, retry the push and get Closed at once instead of
  // sitting out their deadline. The flag must be set before these signals.
  for (auto& r : room_) r.notify();
}

bool LinkLanes::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t LinkLanes::queued(PeerLane lane) const {
  std::lock_guard lock(mutex_);
  return lanes_[index(lane)].size();
}

}  // namespace wendro::cluster
