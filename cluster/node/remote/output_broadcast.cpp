/*
 * Passes output chunks to receivers that each keep their own position. Chunks are counted by a
 * running index; the deque holds the newest and first_index_ says where it starts, so a receiver
 * finds its next chunk, or how many it lost, by subtraction. Channel and receivers share one
 * mutex, and the change signal wakes those that wait. RemoteOutputReader turns what a receiver
 * reads into frames for a client.
 */
#include "cluster/node/remote/output_broadcast.hpp"

#include <boost/asio/this_coro.hpp>

namespace wendro::cluster {
namespace asio = boost::asio;

std::shared_ptr<OutputBroadcast> OutputBroadcast::create(std::size_t capacity) {
  return std::shared_ptr<OutputBroadcast>(new OutputBroadcast(capacity));
}

bool OutputBroadcast::publish(OutputChunk chunk) {
  {
    std::lock_guard lock(mutex_);
    if (receivers_ == 0 || closed_) return false;
    kept_.push_back(std::move(chunk));
    if (kept_.size() > capacity_) {
      // With capacity 512, the 513th chunk pushes out index 0 and first_index_ becomes 1, so the
      // kept chunks retain their indexes.
      kept_.pop_front();
      ++first_index_;
    }
  }
  published_.notify();
  return true;
}

OutputReceiver OutputBroadcast::subscribe() {
  std::lock_guard lock(mutex_);
  ++receivers_;
  return OutputReceiver(shared_from_this(), first_index_ + kept_.size());
}

void OutputBroadcast::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  published_.notify();
}

std::size_t OutputBroadcast::receivers() const {
  std::lock_guard lock(mutex_);
  return receivers_;
}

// The moved-from receiver is left without a channel, so its destructor does not lower the count a
// second time.
OutputReceiver::OutputReceiver(OutputReceiver&& other) noexcept
    : channel_(std::move(other.channel_)), next_(other.next_) {}

OutputReceiver::~OutputReceiver() {
  if (!channel_) return;
  std::lock_guard lock(channel_->mutex_);
  --channel_->receivers_;
}

std::optional<OutputReceiver::Received> OutputReceiver::try_recv() {
  if (!channel_) return Received{std::nullopt, 0, true};
  auto& c = *channel_;
  std::lock_guard lock(c.mutex_);
  // With next_ 3 and first_index_ 10 this reports 7 lost and moves to 10; the following call looks
  // for that chunk.
  if (next_ < c.first_index_) {
    Received r;
    r.lagged = c.first_index_ - next_;
    next_ = c.first_index_;
    return r;
  }
  const std::uint64_t end = c.first_index_ + c.kept_.size();
  if (next_ < end) {
    Received r;
    r.chunk = c.kept_[static_cast<std::size_t>(next_ - c.first_index_)];
    ++next_;
    return r;
  }
  if (c.closed_) return Received{std::nullopt, 0, true};
  return std::nullopt;
}

asio::awaitable<OutputReceiver::Received> OutputReceiver::recv() {
  auto executor = co_await asio::this_coro::executor;
  if (!channel_) co_return Received{std::nullopt, 0, true};
  while (true) {
    // Listening starts before the look at the channel, so that a chunk published between the two
    // still wakes the wait.
    auto listener = channel_->published_.listen(executor);
    if (auto r = try_recv()) co_return std::move(*r);
    co_await listener.wait();
  }
}

RemoteOutputReader::RemoteOutputReader(OutputReceiver receiver, std::optional<std::uint64_t> last_seq)
    : receiver_(std::move(receiver)), last_seq_(last_seq) {}

asio::awaitable<RemoteOutputReader::Frame> RemoteOutputReader::next() {
  auto r = co_await receiver_.recv();
  if (r.ended) co_return Frame{Frame::Kind::Ended};
  if (r.lagged > 0) {
    // Chunks were lost: the client starts again after the last one it holds.
    co_return Frame{Frame::Kind::ResyncRequired, last_seq_.value_or(0)};
  }
  last_seq_ = r.chunk->seq;
  co_return Frame{Frame::Kind::Chunk, r.chunk->seq, std::move(r.chunk->data)};
}

}  // namespace wendro::cluster
