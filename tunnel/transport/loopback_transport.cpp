/*
 * Carries the transport interfaces in memory, with no sockets. A network maps endpoint ids to
 * their bound state; connect() queues a pending connection there and waits until the other side
 * accepts or refuses it. Both sides then hold a connection object over one shared link, numbered 0
 * for the dialler and 1 for the acceptor, and each puts the streams it opens into the other's
 * queue. A stream is two byte pipes joined crosswise, each with its own mutex and a window that
 * limits unread bytes. Waiting is done on change signals, with the condition checked again after
 * each wake-up.
 */
#include "tunnel/transport/loopback_transport.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include <boost/asio/this_coro.hpp>

#include "util/async/change_signal.hpp"

namespace wendro::tunnel {
namespace asio = boost::asio;

namespace {

// Waits on `signal` until `ready` holds (checked under `mutex`).
template <class Ready>
asio::awaitable<void> wait_until(std::mutex& mutex, async::ChangeSignal& signal, Ready ready) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    // Listening starts before the check so that a change in between is not missed. The mutex is
    // released on return, and callers take it again before they act.
    auto listener = signal.listen(executor);
    {
      std::lock_guard lock(mutex);
      if (ready()) co_return;
    }
    co_await listener.wait();
  }
}

// One direction of a stream.
struct Pipe {
  explicit Pipe(std::size_t window) : window(window) {}
  std::mutex mutex;
  async::ChangeSignal changed;
  std::deque<std::uint8_t> bytes;
  // The most unread bytes the pipe holds; writers wait while it is full.
  std::size_t window;
  // Set by finish(): the reader gets the remaining bytes and then a clean end.
  bool finished = false;
  bool reader_gone = false;
  bool writer_gone = false;  // dropped without finishing: the reader sees a reset
};

class PipeRecv final : public RecvStream {
 public:
  explicit PipeRecv(std::shared_ptr<Pipe> pipe) : pipe_(std::move(pipe)) {}
  ~PipeRecv() override {
    std::lock_guard lock(pipe_->mutex);
    // Wakes a writer waiting on a full window, which then fails instead of waiting for room that
    // nobody will make.
    pipe_->reader_gone = true;
    pipe_->changed.notify();
  }
  asio::awaitable<StreamResult<std::size_t>> read_some(std::span<std::uint8_t> into) override {
    auto& p = *pipe_;
    co_await wait_until(p.mutex, p.changed, [&] { return !p.bytes.empty() || p.finished || p.writer_gone; });
    std::lock_guard lock(p.mutex);
    // Buffered bytes are handed out before any end is reported, even after a reset. `finished` is
    // looked at first, so a pipe that was finished and then closed with its connection still ends
    // cleanly.
    if (p.bytes.empty()) {
      if (p.finished) co_return 0;
      co_return stream_error(StreamError::Kind::transport, "the stream was reset");
    }
    auto n = std::min(into.size(), p.bytes.size());
    std::copy_n(p.bytes.begin(), n, into.begin());
    p.bytes.erase(p.bytes.begin(), p.bytes.begin() + static_cast<std::ptrdiff_t>(n));
    // Wakes a writer waiting for room.
    p.changed.notify();
    co_return n;
  }

 private:
  std::shared_ptr<Pipe> pipe_;
};

class PipeSend final : public SendStream {
 public:
  explicit PipeSend(std::shared_ptr<Pipe> pipe) : pipe_(std::move(pipe)) {}
  ~PipeSend() override {
    std::lock_guard lock(pipe_->mutex);
    // After a finish the drop is harmless to the reader; without one it turns into a reset once
    // the buffered bytes are read.
    if (!pipe_->finished) pipe_->writer_gone = true;
    pipe_->changed.notify();
  }
  asio::awaitable<StreamResult<std::size_t>> write_some(std::span<const std::uint8_t> bytes) override {
    auto& p = *pipe_;
    co_await wait_until(p.mutex, p.changed, [&] { return p.bytes.size() < p.window || p.reader_gone; });
    std::lock_guard lock(p.mutex);
    if (p.finished) co_return stream_error(StreamError::Kind::invalid_input, "the stream's send half is finished");
    if (p.reader_gone) co_return stream_error(StreamError::Kind::transport, "the peer stopped reading");
    // Takes only what fits: with a window of 65536 and 65000 bytes unread, a write of 1000 returns
    // 536, and the caller offers the rest again.
    auto n = std::min(bytes.size(), p.window - p.bytes.size());
    p.bytes.insert(p.bytes.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    p.changed.notify();
    co_return n;
  }
  // Does not wait for the reader, and a second call is an error.
  asio::awaitable<StreamResult<void>> finish() override {
    std::lock_guard lock(pipe_->mutex);
    if (pipe_->finished) co_return stream_error(StreamError::Kind::invalid_input, "the stream's send half is finished");
    pipe_->finished = true;
    pipe_->changed.notify();
    co_return StreamResult<void>{};
  }

 private:
  std::shared_ptr<Pipe> pipe_;
};

// Whoever holds `a` writes into `there` and reads from `back`; `b` is the mirror image. With
// `track` set, the caller must hold the lock that guards that vector.
std::pair<StreamPair, StreamPair> joined_pair(std::size_t window, std::vector<std::weak_ptr<Pipe>>* track) {
  auto there = std::make_shared<Pipe>(window);
  auto back = std::make_shared<Pipe>(window);
  if (track) {
    track->push_back(there);
    track->push_back(back);
  }
  StreamPair a{std::make_unique<PipeSend>(there), std::make_unique<PipeRecv>(back)};
  StreamPair b{std::make_unique<PipeSend>(back), std::make_unique<PipeRecv>(there)};
  return {std::move(a), std::move(b)};
}

// A connection's shared state: both sides' queues of streams opened by the other.
struct Link {
  // Held weakly, so the link does not keep the pipes of dropped streams alive.
  std::vector<std::weak_ptr<Pipe>> pipes;  // the connection's streams: a close resets them
  std::mutex mutex;
  async::ChangeSignal changed;
  // When side 0 opens a stream, its far half goes into bidi[1].
  std::deque<StreamPair> bidi[2];  // [side]: streams side `side` is to accept
  // Each entry is one whole message; these streams have no pipe behind them.
  std::deque<std::vector<std::uint8_t>> uni[2];
  // Set once; a later close changes nothing.
  std::optional<ConnectionClose> closed;
  int decided = 0;  // the acceptor: 0 pending, 1 accepted, -1 refused
};

class LoopbackConnection final : public Connection {
 public:
  LoopbackConnection(std::shared_ptr<Link> link, int side, crypto::Key32 remote, std::string alpn)
      : link_(std::move(link)), side_(side), remote_(remote), alpn_(std::move(alpn)) {}
  // Dropping a handle leaves the connection to its streams, as the QUIC transport does; only
  // a close ends it.

  const crypto::Key32& remote_id() const override { return remote_; }
  const std::string& alpn() const override { return alpn_; }

  asio::awaitable<Result<StreamPair>> open_bi() override {
    std::lock_guard lock(link_->mutex);
    // Opening does not wait for the peer to accept: the near half is usable at once, and up to
    // 65536 bytes can be written before anyone reads.
    if (link_->closed) co_return fail("the connection is closed");
    auto [mine, theirs] = joined_pair(65536, &link_->pipes);
    link_->bidi[1 - side_].push_back(std::move(theirs));
    link_->changed.notify();
    co_return std::move(mine);
  }

  asio::awaitable<Result<StreamPair>> accept_bi(std::optional<std::chrono::milliseconds> timeout) override {
    auto executor = co_await asio::this_coro::executor;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // Fixed once, so wake-ups for other changes on the link do not extend the timeout.
    if (timeout) deadline = std::chrono::steady_clock::now() + *timeout;
    for (;;) {
      auto listener = link_->changed.listen(executor);
      {
        std::lock_guard lock(link_->mutex);
        auto& queue = link_->bidi[side_];
        // The queue is checked before `closed` and the deadline, so a stream opened before the
        // close, or one that arrives just at the deadline, is still handed over.
        if (!queue.empty()) {
          auto pair = std::move(queue.front());
          queue.pop_front();
          co_return std::move(pair);
        }
        if (link_->closed) co_return fail("the connection is closed");
      }
      if (deadline && std::chrono::steady_clock::now() >= *deadline) co_return fail("timed out");
      co_await listener.wait(deadline);
    }
  }

  asio::awaitable<Result<std::vector<std::uint8_t>>> accept_uni_read_to_end(std::size_t limit) override {
    co_await wait_until(link_->mutex, link_->changed, [&] { return !link_->uni[side_].empty() || link_->closed; });
    std::lock_guard lock(link_->mutex);
    auto& queue = link_->uni[side_];
    if (queue.empty()) co_return fail("the connection is closed");
    auto bytes = std::move(queue.front());
    queue.pop_front();
    // The message has already left the queue, so one that is too long is lost rather than offered
    // again. Exactly `limit` bytes are accepted.
    if (bytes.size() > limit) co_return failf("the stream is longer than {} bytes", limit);
    co_return bytes;
  }

  asio::awaitable<Result<void>> send_uni(std::vector<std::uint8_t> bytes) override {
    std::lock_guard lock(link_->mutex);
    if (link_->closed) co_return fail("the connection is closed");
    // No window applies here: the message is queued whole, however many are waiting.
    link_->uni[1 - side_].push_back(std::move(bytes));
    link_->changed.notify();
    co_return Result<void>{};
  }

  void close(std::uint64_t code, std::string reason) override {
    std::lock_guard lock(link_->mutex);
    // The first close wins, and both sides then see its code and reason.
    if (link_->closed) return;
    link_->closed = ConnectionClose{true, code, std::move(reason)};
    link_->changed.notify();
    // The link's mutex is taken before a pipe's. The pipe code never touches the link, so the
    // order cannot be reversed elsewhere.
    for (auto& weak : link_->pipes) {
      auto pipe = weak.lock();
      if (!pipe) continue;
      // Declared after `pipe`, so the mutex is unlocked before what may be the last reference to
      // it goes.
      std::lock_guard pipe_lock(pipe->mutex);
      pipe->writer_gone = true;
      pipe->reader_gone = true;
      pipe->changed.notify();
    }
  }

  asio::awaitable<ConnectionClose> closed() override {
    co_await wait_until(link_->mutex, link_->changed, [&] { return link_->closed.has_value(); });
    std::lock_guard lock(link_->mutex);
    co_return *link_->closed;
  }

 private:
  std::shared_ptr<Link> link_;
  int side_;
  crypto::Key32 remote_;
  std::string alpn_;
};

}  // namespace

// These pipes belong to no link, so only their own halves can end them.
std::pair<StreamPair, StreamPair> memory_stream_pair(std::size_t window) { return joined_pair(window, nullptr); }

struct PendingConnection {
  // The dialler holds the same link and waits on its `decided`.
  std::shared_ptr<Link> link;
  crypto::Key32 dialler;
  std::string alpn;
};

struct LoopbackNetwork::State {
  std::mutex mutex;
  // Shared by all endpoints of the network: each waiting accept() wakes and checks its own queue.
  async::ChangeSignal changed;
  struct Bound {
    std::vector<std::string> alpns;
    std::deque<PendingConnection> incoming;
    bool closed = false;
  };
  std::map<crypto::Key32, std::shared_ptr<Bound>> endpoints;
};

namespace {

using State = LoopbackNetwork::State;

class LoopbackIncoming final : public Incoming {
 public:
  LoopbackIncoming(PendingConnection pending, crypto::Key32 local) : pending_(std::move(pending)), local_(local) {}
  // An incoming connection dropped unanswered is refused, so the dialler does not wait forever.
  // After accept() or refuse() this does nothing.
  ~LoopbackIncoming() override { refuse(); }

  asio::awaitable<Result<std::shared_ptr<Connection>>> accept() override {
    std::lock_guard lock(pending_.link->mutex);
    // An answer is given once, and a refusal cannot be turned into an acceptance.
    if (pending_.link->decided != 0) co_return fail("the connection was already answered");
    pending_.link->decided = 1;
    pending_.link->changed.notify();
    co_return std::shared_ptr<Connection>(
        std::make_shared<LoopbackConnection>(pending_.link, 1, pending_.dialler, pending_.alpn));
  }

  void refuse() override {
    std::lock_guard lock(pending_.link->mutex);
    if (pending_.link->decided != 0) return;
    pending_.link->decided = -1;
    pending_.link->changed.notify();
  }

 private:
  PendingConnection pending_;
  crypto::Key32 local_;
};

class LoopbackEndpoint final : public Endpoint {
 public:
  LoopbackEndpoint(std::shared_ptr<State> state, crypto::Key32 id, std::shared_ptr<State::Bound> bound)
      : state_(std::move(state)), id_(id), bound_(std::move(bound)) {}
  ~LoopbackEndpoint() override { close(); }

  const crypto::Key32& id() const override { return id_; }
  std::vector<std::string> direct_addresses() const override { return {}; }

  asio::awaitable<Result<std::shared_ptr<Connection>>> connect(EndpointAddr remote, std::string alpn) override {
    auto link = std::make_shared<Link>();
    {
      std::lock_guard lock(state_->mutex);
      auto found = state_->endpoints.find(remote.id);
      // A closed endpoint keeps its map entry, so its flag has to be checked as well.
      if (found == state_->endpoints.end() || found->second->closed) {
        co_return fail("no endpoint with that id is reachable");
      }
      auto& target = *found->second;
      if (std::find(target.alpns.begin(), target.alpns.end(), alpn) == target.alpns.end()) {
        co_return fail("the endpoint does not serve the protocol");
      }
      // Queued under the same lock as the `closed` check: close() either finds this entry and
      // refuses it, or has already run and the dial failed above.
      target.incoming.push_back({link, id_, alpn});
      state_->changed.notify();
    }
    // Waits without the network's lock, which the other side needs to take the connection from its
    // queue. There is no timeout here.
    co_await wait_until(link->mutex, link->changed, [&] { return link->decided != 0; });
    std::lock_guard lock(link->mutex);
    if (link->decided < 0) co_return fail("the endpoint refused the connection");
    co_return std::shared_ptr<Connection>(std::make_shared<LoopbackConnection>(link, 0, remote.id, alpn));
  }

  // Returns null once the endpoint is closed, which tells an accept loop to stop. The endpoint
  // must stay alive while a call waits.
  asio::awaitable<std::unique_ptr<Incoming>> accept() override {
    co_await wait_until(state_->mutex, state_->changed, [&] { return bound_->closed || !bound_->incoming.empty(); });
    std::lock_guard lock(state_->mutex);
    if (bound_->closed) co_return nullptr;
    auto pending = std::move(bound_->incoming.front());
    bound_->incoming.pop_front();
    co_return std::make_unique<LoopbackIncoming>(std::move(pending), id_);
  }

  void close() override {
    std::deque<PendingConnection> refused;
    {
      std::lock_guard lock(state_->mutex);
      bound_->closed = true;
      // Pending dials are taken out under the lock and refused after it is released, so the
      // network's mutex is never held together with a link's. Connections already accepted carry
      // on, and a second close finds an empty queue.
      refused.swap(bound_->incoming);
      state_->changed.notify();
    }
    for (auto& pending : refused) LoopbackIncoming(std::move(pending), id_).refuse();
  }

 private:
  std::shared_ptr<State> state_;
  crypto::Key32 id_;
  std::shared_ptr<State::Bound> bound_;
};

}  // namespace

LoopbackNetwork::LoopbackNetwork() : state_(std::make_shared<State>()) {}

std::shared_ptr<Endpoint> LoopbackNetwork::bind(const crypto::Key32& id, std::vector<std::string> alpns) {
  auto bound = std::make_shared<State::Bound>();
  bound->alpns = std::move(alpns);
  {
    std::lock_guard lock(state_->mutex);
    // Binding an id again replaces its entry: new dials reach the new endpoint, while the earlier
    // one keeps its own state and what was already queued for it.
    state_->endpoints[id] = bound;
  }
  return std::make_shared<LoopbackEndpoint>(state_, id, bound);
}

}  // namespace wendro::tunnel
