/*
 * Runs a tunnel stream through two detached tasks that meet the socket in one mutex-guarded state.
 * The reader task parses frames into the incoming queue, from which next() takes them; send() and
 * the reader's pongs fill the outgoing queue, which the writer task empties onto the stream. Full
 * queues make the producers wait, so a slow consumer in the end stops the reading from the peer.
 * Each change to the shared state is followed by a notify, on which the waiting sides check their
 * conditions again. The tasks co-own the state and so can finish their work after the socket is
 * gone.
 */
#include "tunnel/pump.hpp"

#include <deque>
#include <mutex>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "util/async/change_signal.hpp"
#include "util/own_strand.hpp"
#include "util/within.hpp"

namespace wendro::tunnel {
namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace pump_detail {

using Incoming = std::variant<TunnelFrame, StreamError>;

// What the socket and the two tasks share. Each side takes the mutex for a step and waits on
// `changed` without it.
struct Shared {
  // Guards every field below; it is never held across a co_await.
  std::mutex mutex;
  async::ChangeSignal changed;
  std::deque<Incoming> incoming;
  // Has two producers, the socket's send() and the reader task answering pings.
  std::deque<TunnelFrame> outgoing;
  bool consumer_gone = false;    // the socket was dropped: nobody takes incoming items
  bool socket_sending = true;    // the socket still holds its sending end
  bool reader_done = false;      // the reader task ended (and with it its sending end)
  bool writer_done = false;      // the writer task ended: nothing more is written
  bool go_ahead = false;         // the consumer asked for its second message
};

}  // namespace pump_detail

namespace {

using pump_detail::Shared;

StreamError tunnel_closed() { return {StreamError::Kind::transport, "tunnel closed"}; }

// Waits until `ready` holds (checked with the mutex held).
template <class Ready>
asio::awaitable<void> wait_for(Shared& shared, Ready ready) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    // The listener is taken before the check, so a change made between the check and the wait
    // still wakes this loop. The mutex is free again on return, so callers lock it and look at the
    // state themselves.
    auto listener = shared.changed.listen(executor);
    {
      std::lock_guard lock(shared.mutex);
      if (ready()) co_return;
    }
    co_await listener.wait();
  }
}

asio::awaitable<void> consumer_gone(std::shared_ptr<Shared> shared) {
  co_await wait_for(*shared, [&] { return shared->consumer_gone; });
}

asio::awaitable<StreamResult<std::optional<TunnelFrame>>> read_frame(TunnelFrameReader& reader) {
  co_return co_await read_tunnel_frame(reader);
}

// Queues an incoming item, waiting for room; false when the consumer is gone.
asio::awaitable<bool> queue_incoming(Shared& shared, pump_detail::Incoming item) {
  co_await wait_for(shared, [&] { return shared.consumer_gone || shared.incoming.size() < kTunnelQueueCapacity; });
  std::lock_guard lock(shared.mutex);
  // The wait also ends when the consumer leaves; the item is then dropped.
  if (shared.consumer_gone) co_return false;
  shared.incoming.push_back(std::move(item));
  shared.changed.notify();
  co_return true;
}

// Hands one read result on; false when reading stops.
asio::awaitable<bool> forward_incoming_frame(Shared& shared, StreamResult<std::optional<TunnelFrame>> read) {
  if (!read) {
    co_await queue_incoming(shared, read.error());
    co_return false;
  }
  // A clean end queues nothing: next() learns of it from `reader_done` once the queue is empty.
  if (!*read) co_return false;
  auto frame = std::move(**read);
  if (frame.kind == TunnelFrameKind::ping) {
    // The pong is queued before the ping itself goes to the consumer, so answering does not depend
    // on the consumer taking frames. With the writer gone there is nobody to send it, and the ping
    // is still handed on.
    co_await wait_for(shared, [&] { return shared.writer_done || shared.outgoing.size() < kTunnelQueueCapacity; });
    std::lock_guard lock(shared.mutex);
    if (!shared.writer_done) {
      shared.outgoing.push_back(TunnelFrame::pong(frame.payload));
      shared.changed.notify();
    }
  }
  bool close = frame.kind == TunnelFrameKind::close;
  bool queued = co_await queue_incoming(shared, std::move(frame));
  // A close frame reaches the consumer like any other, but nothing after it is read.
  co_return queued && !close;
}

asio::awaitable<void> run_frame_reader(std::shared_ptr<Shared> shared, std::unique_ptr<RecvStream> recv) {
  TunnelFrameReader reader{*recv, kFirstTunnelFrameLimit};
  bool first = true;
  for (;;) {
    // The consumer leaving ends the read that waits for the peer.
    auto race = read_frame(reader) || consumer_gone(shared);
    auto outcome = co_await on_own_strand(std::move(race));
    // The abandoned read may have consumed part of a frame, so the stream cannot be read further.
    if (outcome.index() == 1) break;
    if (!co_await forward_incoming_frame(*shared, std::move(std::get<0>(outcome)))) break;
    if (first) {
      first = false;
      // No second read starts until next() is called again after the first message, so the small
      // limit covers the whole first frame. Raising it before this wait would let a large second
      // frame in unasked.
      co_await wait_for(*shared, [&] { return shared->go_ahead || shared->consumer_gone; });
      std::lock_guard lock(shared->mutex);
      if (shared->consumer_gone) break;
      reader.max_frame_len = kLaterTunnelFrameLimit;
    }
  }
  std::lock_guard lock(shared->mutex);
  // Wakes a next() waiting on an empty queue, and lets the writer end if the socket has given up
  // sending.
  shared->reader_done = true;
  shared->changed.notify();
}

asio::awaitable<void> run_frame_writer(std::shared_ptr<Shared> shared, std::unique_ptr<SendStream> send) {
  for (;;) {
    std::optional<TunnelFrame> frame;
    co_await wait_for(*shared, [&] {
      // Queued frames go first; the end is considered only with an empty queue. After close()
      // alone the writer stays until the reader is done, because pongs may still be due. After
      // abort() it does not wait for the reader.
      return !shared->outgoing.empty() || (!shared->socket_sending && (shared->reader_done || shared->consumer_gone));
    });
    {
      std::lock_guard lock(shared->mutex);
      if (!shared->outgoing.empty()) {
        frame = std::move(shared->outgoing.front());
        shared->outgoing.pop_front();
        // Room was made: a send() or a pong waiting on a full queue can go on.
        shared->changed.notify();
      }
    }
    if (!frame) {
      // Every sender is gone: the direction ends with a close frame.
      auto last = TunnelFrame::close();
      (void)co_await write_tunnel_frame(*send, last);
      break;
    }
    bool close = frame->kind == TunnelFrameKind::close;
    auto written = co_await write_tunnel_frame(*send, *frame);
    // After a failed write the stream may hold part of a frame, so neither a close frame nor a
    // finish follows. Setting `writer_done` makes waiting and later sends fail.
    if (!written) {
      std::lock_guard lock(shared->mutex);
      shared->writer_done = true;
      shared->outgoing.clear();
      shared->changed.notify();
      co_return;
    }
    // A close frame sent through send() ends the direction; frames queued behind it are discarded
    // below.
    if (close) break;
  }
  {
    std::lock_guard lock(shared->mutex);
    shared->writer_done = true;
    shared->outgoing.clear();
    shared->changed.notify();
  }
  (void)co_await finish_tunnel_stream(*send);
}

asio::awaitable<bool> wait_closed(Connection& connection) {
  (void)co_await connection.closed();
  co_return true;
}

}  // namespace

TunnelSocket::TunnelSocket(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

TunnelSocket::~TunnelSocket() { abort(); }

// Incoming items are dropped, but the outgoing queue is left for the writer to drain before its
// close frame.
void TunnelSocket::abort() {
  sending_ = false;
  std::lock_guard lock(shared_->mutex);
  shared_->consumer_gone = true;
  shared_->socket_sending = false;
  shared_->incoming.clear();
  shared_->changed.notify();
}

asio::awaitable<StreamResult<std::optional<TunnelFrame>>> TunnelSocket::next() {
  if (first_message_seen_) {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->go_ahead) {
      shared_->go_ahead = true;
      shared_->changed.notify();
    }
  }
  auto& shared = *shared_;
  // Items left in the queue come before the end: if the peer sent three frames and finished, three
  // calls return frames and the fourth returns none.
  co_await wait_for(shared, [&] { return !shared.incoming.empty() || shared.reader_done || shared.consumer_gone; });
  std::lock_guard lock(shared.mutex);
  if (shared.incoming.empty()) co_return std::optional<TunnelFrame>{};
  auto item = std::move(shared.incoming.front());
  shared.incoming.pop_front();
  shared.changed.notify();
  // An error counts as the first message too.
  first_message_seen_ = true;
  if (auto* error = std::get_if<StreamError>(&item)) co_return std::unexpected(std::move(*error));
  co_return std::optional<TunnelFrame>(std::move(std::get<TunnelFrame>(item)));
}

// Success means the frame was queued, not that it was written; a later write failure shows only in
// a following send().
asio::awaitable<StreamResult<void>> TunnelSocket::send(TunnelFrame frame) {
  auto& shared = *shared_;
  if (!sending_) co_return std::unexpected(tunnel_closed());
  co_await wait_for(shared, [&] { return shared.writer_done || shared.outgoing.size() < kTunnelQueueCapacity; });
  std::lock_guard lock(shared.mutex);
  if (shared.writer_done) co_return std::unexpected(tunnel_closed());
  shared.outgoing.push_back(std::move(frame));
  shared.changed.notify();
  co_return StreamResult<void>{};
}

void TunnelSocket::close() {
  sending_ = false;
  std::lock_guard lock(shared_->mutex);
  shared_->socket_sending = false;
  shared_->changed.notify();
}

std::unique_ptr<TunnelSocket> pump_tunnel(const asio::any_io_executor& executor, StreamPair stream) {
  auto shared = std::make_shared<Shared>();
  // Each task owns its half of the stream, which is released when that task ends.
  asio::co_spawn(executor, run_frame_writer(shared, std::move(stream.send)), asio::detached);
  asio::co_spawn(executor, run_frame_reader(shared, std::move(stream.recv)), asio::detached);
  return std::make_unique<TunnelSocket>(shared);
}

// The connection is held by reference and must outlive this coroutine.
asio::awaitable<void> close_tunnel_gracefully(Connection& connection, std::string reason) {
  auto waited = wait_closed(connection);
  (void)co_await within(std::chrono::seconds(5), std::move(waited));
  connection.close(0, std::move(reason));
}

}  // namespace wendro::tunnel
