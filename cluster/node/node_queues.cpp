/*
 * Moves peer messages and link notices from their producers to two consumers, the event loop and
 * the streaming worker. One mutex guards the queues, the closed flag and the random generator,
 * while three signals tell sleepers about new loop items, new stream messages and freed room. Each
 * waiting coroutine registers its listener, then checks the queues under the lock, and sleeps only
 * after releasing it. Closing refuses new items but leaves queued ones to be drained.
 */
#include "cluster/node/node_queues.hpp"

#include <boost/asio/this_coro.hpp>

#include "util/clock.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;

bool is_streaming_kind(PeerMessageKind kind) {
  return kind == PeerMessageKind::SessionOutput || kind == PeerMessageKind::PeerSendPtyInput;
}

// The message is moved only in the pass that finds room, so it is still whole after any number of
// waits. Streaming and loop messages count against separate limits of 512, so a full loop queue
// does not hold back terminal traffic.
asio::awaitable<bool> NodeQueues::push_message(Uuid peer, PeerMessage message, std::function<void()> still_full,
                                               std::chrono::steady_clock::duration step) {
  const bool streaming = is_streaming_kind(message.kind);
  auto executor = co_await asio::this_coro::executor;
  while (true) {
    // Listening has to start before the queue is checked. The other way round, room freed between
    // the check and the wait would go unnoticed and the producer could sleep on beside a free
    // slot.
    auto listener = room_.listen(executor);
    {
      std::lock_guard lock(mutex_);
      if (closed_) co_return false;
      if (streaming && stream_.size() < kInboundCapacity) {
        stream_.push_back({peer, std::move(message)});
        break;
      }
      if (!streaming && loop_[0].size() < kInboundCapacity) {
        loop_[0].push_back(InboundMessage{peer, std::move(message)});
        break;
      }
    }
    // The deadline is set anew on each pass. A wake-up that finds the slot already taken by
    // another producer goes round again without calling `still_full`, which is kept for waits that
    // ran out.
    const auto deadline = wendro::Clock::real().now_steady() + step;
    if (!co_await listener.wait(deadline) && still_full) still_full();
  }
  (streaming ? stream_ready_ : loop_ready_).notify();
  co_return true;
}

asio::awaitable<bool> NodeQueues::push_anti_entropy_request() {
  auto executor = co_await asio::this_coro::executor;
  while (true) {
    auto listener = room_.listen(executor);
    {
      std::lock_guard lock(mutex_);
      if (closed_) co_return false;
      if (loop_[1].size() < kAntiEntropyTriggerCapacity) {
        loop_[1].push_back(AntiEntropyRequest{});
        break;
      }
    }
    co_await listener.wait();
  }
  loop_ready_.notify();
  co_return true;
}

// The variant's index picks the queue, so a LinkDown goes to loop_[2]. No limit is checked here,
// which is why messages and anti-entropy requests have their own waiting pushes. After close() the
// item is dropped silently.
void NodeQueues::push(LoopItem item) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    loop_[item.index()].push_back(std::move(item));
  }
  loop_ready_.notify();
}

std::optional<LoopItem> NodeQueues::take_loop_item() {
  std::optional<LoopItem> out;
  bool freed_room = false;
  {
    std::lock_guard lock(mutex_);
    // Both bounds are inclusive, hence the minus one. With start 5 the sources are tried as 5, 6,
    // 0, 1, 2, 3, 4. Order holds within a source but not between sources: a LinkDown may overtake
    // messages queued earlier from the same peer.
    const std::size_t start = std::uniform_int_distribution<std::size_t>(0, kLoopSources - 1)(rng_);
    for (std::size_t i = 0; i < kLoopSources && !out; ++i) {
      auto& q = loop_[(start + i) % kLoopSources];
      if (q.empty()) continue;
      out = std::move(q.front());
      q.pop_front();
      // Only sources 0 and 1 are bounded, so only they can have producers waiting for room.
      freed_room = out->index() <= 1;
    }
  }
  if (freed_room) room_.notify();
  return out;
}

asio::awaitable<std::optional<LoopItem>> NodeQueues::wait_node_event() {
  auto executor = co_await asio::this_coro::executor;
  while (true) {
    auto listener = loop_ready_.listen(executor);
    // Taking comes before the closed check so that a backlog is still worked off after close().
    if (auto item = take_loop_item()) co_return item;
    if (closed()) co_return std::nullopt;
    co_await listener.wait();
  }
}

asio::awaitable<std::optional<InboundMessage>> NodeQueues::next_stream_message() {
  auto executor = co_await asio::this_coro::executor;
  while (true) {
    auto listener = stream_ready_.listen(executor);
    std::optional<InboundMessage> out;
    {
      std::lock_guard lock(mutex_);
      if (!stream_.empty()) {
        out = std::move(stream_.front());
        stream_.pop_front();
      } else if (closed_) {
        co_return std::nullopt;
      }
    }
    if (out) {
      room_.notify();
      co_return out;
    }
    co_await listener.wait();
  }
}

void NodeQueues::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  // All three signals are needed: both consumers must wake to return none, and producers waiting
  // for room must wake to return false.
  loop_ready_.notify();
  stream_ready_.notify();
  room_.notify();
}

bool NodeQueues::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t NodeQueues::queued(std::size_t source) const {
  std::lock_guard lock(mutex_);
  // Indexes 0 to 6 name the loop's sources; any higher number gives the length of the streaming
  // queue.
  return source < kLoopSources ? loop_[source].size() : stream_.size();
}

bool NodeQueues::holds_message(PeerMessageKind kind) const {
  std::lock_guard lock(mutex_);
  for (const auto& item : loop_[0])
    if (std::get<InboundMessage>(item).message.kind == kind) return true;
  return false;
}

std::vector<InboundMessage> NodeQueues::take_following(PeerMessageKind kind) {
  std::vector<InboundMessage> out;
  {
    std::lock_guard lock(mutex_);
    auto& q = loop_[0];
    // Only the front is examined. With kinds A, A, B, A queued, asking for A takes two and leaves
    // B, A. The std::get cannot throw, because queue 0 holds nothing but InboundMessage.
    while (!q.empty() && std::get<InboundMessage>(q.front()).message.kind == kind) {
      out.push_back(std::move(std::get<InboundMessage>(q.front())));
      q.pop_front();
    }
  }
  if (!out.empty()) room_.notify();
  return out;
}

}  // namespace wendro::cluster
