// The transport's sends: one message to a peer on its lane under its delivery policy, a
// broadcast to every linked peer at once, a bulk send, and what a failed send does to the
// peer's timeout streak and link.
#include <atomic>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "cluster/link/peer_transport.hpp"
#include "util/async/change_signal.hpp"
#include "util/log/log.hpp"
#include "util/clock.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
namespace {

const log::Log kLog("wendro_cluster::transport");

}  // namespace

// The whole entry goes, not just a counter, so the next timeout finds no streak and send_awaitable
// starts one afresh.
void PeerTransport::note_send_success(const Uuid& peer) {
  std::lock_guard lock(state_mutex_);
  streaks_.erase(peer);
}

// Counts one timed-out send toward the peer's streak and acts on the verdict of count_timeout: log
// and go on, hold the peer because this host itself was stalled, or drop the link.
// handle_send_outcome calls it for each TimedOut result.
void PeerTransport::send_awaitable(const Uuid& peer) {
  const auto now = wendro::Clock::real().now_steady();
  std::chrono::steady_clock::duration stall{};
  std::function<std::chrono::steady_clock::duration()> source;
  {
    // The callback is copied under the lock and run after it is released, so its work never
    // happens while state_mutex_ is held. With no callback set, the stall stays zero.
    std::lock_guard lock(state_mutex_);
    source = stall_;
  }
  if (source) stall = source();
  StreakVerdict verdict;
  {
    std::lock_guard lock(state_mutex_);
    auto [it, fresh] = streaks_.try_emplace(peer);
    verdict = count_timeout(it->second, fresh, now, stall);
    // The streak ends with its verdict, so timeouts on a later link are counted from the start.
    if (verdict.kind == StreakVerdict::Kind::Disconnect) streaks_.erase(it);
  }
  switch (verdict.kind) {
    case StreakVerdict::Kind::Counting:
      kLog.debug("awaitable send timeout to peer", {log::kv("peer", peer.to_string()),
                                                    log::kv("consecutive", verdict.consecutive),
                                                    log::kv("threshold", kTimeoutThreshold)});
      return;
    case StreakVerdict::Kind::Held:
      kLog.info("awaitable timeout threshold reached but host was load-stalled - holding peer, not partitioning self",
                {log::kv("peer", peer.to_string()), log::kv("threshold", kTimeoutThreshold),
                 log::kv("streak_wall_secs", verdict.streak_wall.count()),
                 log::kv("host_stall_secs", verdict.host_stall.count())});
      return;
    case StreakVerdict::Kind::Disconnect:
      kLog.warn("awaitable timeout threshold reached - disconnecting peer to fast-fail subsequent sends",
                {log::kv("peer", peer.to_string()), log::kv("threshold", kTimeoutThreshold)});
      // This must stay outside the locked block above, because disconnect_for_overload takes
      // state_mutex_ itself.
      disconnect_for_overload(peer);
      return;
  }
}

// Reports success for a message the lane dropped under its policy as well; a caller that must tell
// the two apart uses send_unless_dropped.
asio::awaitable<Result<void>> PeerTransport::send_to_peer(Uuid peer, PeerMessage message) {
  auto sent = co_await send_unless_dropped(peer, std::move(message));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return Result<void>{};
}

// Yields true when the lane took the message, false when it was dropped without an error, and an
// error when the peer has no link or the send failed.
asio::awaitable<Result<bool>> PeerTransport::send_unless_dropped(Uuid peer, PeerMessage message) {
  const auto policy = delivery_policy_of(message);
  std::shared_ptr<LinkLanes> lanes;
  {
    // Copying the shared pointer lets the lock go before the coroutine suspends, and keeps the
    // lanes alive if the link leaves the table during the wait.
    std::lock_guard lock(links_mutex_);
    auto it = links_.find(peer);
    if (it != links_.end()) lanes = it->second.lanes;
  }
  if (!lanes) co_return failf("peer not connected: {}", peer.to_string());
  auto outbound = new_outbound_message(std::move(message));
  auto outcome = co_await lanes->send_on_lane(peer, std::move(outbound), policy);
  // Runs before the error is returned, so by the time a caller reads "overloaded; disconnected"
  // the link has already been taken out of the table.
  handle_send_outcome(peer, outcome.error, policy, false);
  if (!outcome.error) co_return !outcome.dropped;
  if (*outcome.error == PeerSendError::Full) co_return failf("peer {} overloaded; disconnected", peer.to_string());
  co_return failf("peer {} send failed: {}", peer.to_string(), send_error_text(*outcome.error));
}

// Turns a send's result into its effect on the peer. Closed changes neither streak nor table,
// TimedOut adds to the streak, and Full drops the link at once without waiting for a streak. A
// Lossy message sent to a single peer leaves the streak as it is even on success.
void PeerTransport::handle_send_outcome(const Uuid& peer, const std::optional<PeerSendError>& error,
                                        DeliveryPolicy policy, bool broadcast) {
  if (!error) {
    // A broadcast clears the streak for every success, a dropped Lossy message included.
    if (broadcast || policy != DeliveryPolicy::Lossy) note_send_success(peer);
    return;
  }
  switch (*error) {
    case PeerSendError::Closed:
      if (broadcast) kLog.debug("broadcast skipped: peer link already closed", {log::kv("peer", peer.to_string())});
      return;
    case PeerSendError::TimedOut:
      send_awaitable(peer);
      if (broadcast) kLog.warn("broadcast send timed out", {log::kv("peer", peer.to_string())});
      return;
    case PeerSendError::Full:
      kLog.warn(broadcast ? "critical broadcast message dropped: peer outbound channel full - disconnecting to force "
                            "resnapshot on reconnect"
                          : "critical send dropped: peer outbound channel full - disconnecting to force resnapshot on "
                            "reconnect",
                {log::kv("peer", peer.to_string())});
      disconnect_for_overload(peer);
      return;
  }
}

asio::awaitable<void> PeerTransport::broadcast_to_peers(PeerMessage message) {
  // An empty function tests false in the overload below, which then takes every link.
  std::function<bool(const Uuid&)> every_peer;
  co_await broadcast_to_peers(std::move(message), std::move(every_peer));
}

// Sends to the linked peers that the filter accepts. The filter runs while links_mutex_ is held,
// so it must not call transport methods that take that lock, such as has_link.
asio::awaitable<void> PeerTransport::broadcast_to_peers(PeerMessage message, std::function<bool(const Uuid&)> accepts) {
  const auto policy = delivery_policy_of(message);
  std::vector<std::pair<Uuid, std::shared_ptr<LinkLanes>>> targets;
  {
    std::lock_guard lock(links_mutex_);
    for (const auto& [id, link] : links_)
      if (!accepts || accepts(id)) targets.emplace_back(id, link.lanes);
  }
  if (targets.empty()) co_return;
  auto shared = new_outbound_message(std::move(message));
  // Every send runs at once; the broadcast waits as long as the slowest peer's send.
  struct Outcomes {
    // Each send writes only the slot of its own index, so the vector needs no lock as long as it
    // is not resized after the first spawn.
    std::vector<std::optional<PeerSendError>> errors;
    std::atomic<std::size_t> left = 0;
    async::ChangeSignal done;
  };
  auto outcomes = std::make_shared<Outcomes>();
  outcomes->errors.resize(targets.size());
  // Set to the full count before any send starts. With three targets the decrements return 3, 2
  // and 1, and the send that gets 1 is the last and notifies.
  outcomes->left = targets.size();
  auto executor = co_await asio::this_coro::executor;
  // Taken before the first spawn, so the final notify cannot come ahead of the listener.
  auto listener = outcomes->done.listen(executor);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // Captures nothing on purpose: parameters are kept in the coroutine's frame, while captures
    // would die with the lambda at the end of the loop step.
    auto one = [](std::shared_ptr<Outcomes> out, std::size_t index, Uuid peer, std::shared_ptr<LinkLanes> lanes,
                  OutboundRef message, DeliveryPolicy p) -> asio::awaitable<void> {
      auto result = co_await lanes->send_on_lane(peer, std::move(message), p);
      out->errors[index] = result.error;
      if (out->left.fetch_sub(1, std::memory_order_acq_rel) == 1) out->done.notify();
    };
    asio::co_spawn(executor, one(outcomes, i, targets[i].first, targets[i].second, shared, policy), asio::detached);
  }
  co_await listener.wait();
  // Results are applied one by one after the last send ends, so a peer that failed early keeps its
  // link until the slowest send is done.
  for (std::size_t i = 0; i < targets.size(); ++i) handle_send_outcome(targets[i].first, outcomes->errors[i], policy, true);
}

// Broadcasts without suspending: each lane gets the builder through push_built. The policy comes
// from the kind, since no message exists here yet to ask.
void PeerTransport::broadcast_as_queued(PeerMessageKind kind, const std::function<PeerMessage()>& build) {
  std::vector<std::pair<Uuid, std::shared_ptr<LinkLanes>>> targets;
  {
    std::lock_guard lock(links_mutex_);
    for (const auto& [id, link] : links_) targets.emplace_back(id, link.lanes);
  }
  const auto policy = delivery_policy_of(kind);
  for (const auto& [peer, lanes] : targets) {
    const auto outcome = lanes->push_built(peer, kind, build);
    handle_send_outcome(peer, outcome.error, policy, true);
  }
}

// Sends on the bulk lane and returns the encoded size in bytes, summed over the frames. Failures
// go only to the caller: they bypass handle_send_outcome, so they neither count toward the timeout
// streak nor disconnect the peer.
asio::awaitable<Result<std::size_t>> PeerTransport::send_bulk(Uuid peer, PeerMessage message) {
  std::shared_ptr<LinkLanes> lanes;
  {
    std::lock_guard lock(links_mutex_);
    auto it = links_.find(peer);
    if (it != links_.end()) lanes = it->second.lanes;
  }
  if (!lanes) co_return failf("peer not connected: {}", peer.to_string());
  auto outbound = new_outbound_frame(std::move(message), PeerLane::Bulk);
  // Encoded now, for the size; the writer sends this same encoding.
  auto frames = outbound->encoded_frames(peer);
  if (!frames) co_return fail("peer message does not serialize");
  std::size_t size = 0;
  for (const auto& f : *frames) size += f.bytes.size();
  auto outcome = co_await lanes->send_with_deadline(std::move(outbound));
  if (outcome.error) {
    co_return failf("peer {} bulk send failed: {}", peer.to_string(), send_error_text(*outcome.error));
  }
  co_return size;
}

// Uses the lanes of the link it is given and never looks in the table, so the link need not be
// registered. The raw error is returned with no streak or disconnect handling.
asio::awaitable<std::optional<PeerSendError>> PeerTransport::send_on_link(PeerLink link, PeerMessage message) {
  const auto policy = delivery_policy_of(message);
  auto new_outbound_message_arg = new_outbound_message(std::move(message));
  auto outcome = co_await link.lanes->send_on_lane(link.node_id, std::move(new_outbound_message_arg), policy);
  co_return outcome.error;
}

}  // namespace wendro::cluster
