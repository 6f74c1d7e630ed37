#pragma once
// A bounded broadcast channel: every subscriber sees every message sent after it subscribed,
// unless it falls more than the capacity behind, in which case it loses the oldest messages and
// is told how many. A channel of large messages may also bound the bytes it holds (the newest
// message is always held), since it holds its capacity whether or not anyone is behind. The
// channel keeps its name for the log lines of lagging subscribers.
// A subscriber that waits asynchronously sets a waker, which every send and the close call
// outside the channel's lock (on the sender's thread): it must only schedule the reader.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace wendro::daemon {

template <class T>
class Broadcast {
  struct Shared {
    std::string name;
    std::size_t capacity;
    std::size_t (*bytes_of)(const T&) = nullptr;  // set: `held_bytes` stays within `max_bytes`
    std::size_t max_bytes = 0;
    std::size_t held_bytes = 0;
    std::mutex mutex;
    std::deque<T> ring;        // the newest `capacity` messages
    std::uint64_t first = 0;   // sequence number of ring.front()
    std::size_t subscribers = 0;
    bool closed = false;
    std::map<std::uint64_t, std::shared_ptr<const std::function<void()>>> wakers;
    std::uint64_t next_waker = 0;
    // The wakers to call once the lock is released.
    std::vector<std::shared_ptr<const std::function<void()>>> wakers_to_call() const {
      std::vector<std::shared_ptr<const std::function<void()>>> out;
      out.reserve(wakers.size());
      for (const auto& [id, w] : wakers) out.push_back(w);
      return out;
    }
  };
  static void call(const std::vector<std::shared_ptr<const std::function<void()>>>& wakers) {
    for (const auto& w : wakers) (*w)();
  }

 public:
  struct Received {
    enum class Kind { message, empty, lagged, closed };
    Kind kind = Kind::empty;
    std::optional<T> message;
    std::uint64_t skipped = 0;  // for `lagged`: messages lost
  };

  class Receiver {
   public:
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& o) noexcept : shared_(std::move(o.shared_)), next_(o.next_), waker_(o.waker_) {
      o.waker_.reset();
    }
    ~Receiver() {
      if (!shared_) return;
      std::lock_guard lock(shared_->mutex);
      --shared_->subscribers;
      if (waker_) shared_->wakers.erase(*waker_);
    }

    // Called after each later send and on close; replaces an earlier waker.
    void set_waker(std::function<void()> wake) {
      std::lock_guard lock(shared_->mutex);
      if (!waker_) waker_ = shared_->next_waker++;
      shared_->wakers[*waker_] = std::make_shared<const std::function<void()>>(std::move(wake));
    }

    // The next message, or why there is none. After `lagged` the receiver continues with the
    // oldest message still held.
    Received try_recv() {
      std::lock_guard lock(shared_->mutex);
      auto& s = *shared_;
      if (next_ < s.first) {
        Received r{.kind = Received::Kind::lagged, .skipped = s.first - next_};
        next_ = s.first;
        return r;
      }
      auto end = s.first + s.ring.size();
      if (next_ < end) return {.kind = Received::Kind::message, .message = s.ring[next_++ - s.first]};
      return {.kind = s.closed ? Received::Kind::closed : Received::Kind::empty};
    }

    const std::string& channel_name() const { return shared_->name; }

   private:
    friend class Broadcast;
    Receiver(std::shared_ptr<Shared> s, std::uint64_t next) : shared_(std::move(s)), next_(next) {}
    std::shared_ptr<Shared> shared_;
    std::uint64_t next_;
    std::optional<std::uint64_t> waker_;
  };

  Broadcast(std::string name, std::size_t capacity) : shared_(std::make_shared<Shared>()) {
    shared_->name = std::move(name);
    shared_->capacity = capacity == 0 ? 1 : capacity;
  }
  // Also holds at most `max_bytes` as `bytes_of` counts them, besides the newest message.
  Broadcast(std::string name, std::size_t capacity, std::size_t max_bytes, std::size_t (*bytes_of)(const T&))
      : Broadcast(std::move(name), capacity) {
    shared_->max_bytes = max_bytes;
    shared_->bytes_of = bytes_of;
  }

  // The number of subscribers the message reached; zero is not an error.
  std::size_t send(T message) const {
    std::vector<std::shared_ptr<const std::function<void()>>> wakers;
    std::size_t reached = 0;
    {
      std::lock_guard lock(shared_->mutex);
      auto& s = *shared_;
      if (s.closed) return 0;
      if (s.bytes_of) s.held_bytes += s.bytes_of(message);
      s.ring.push_back(std::move(message));
      while (s.ring.size() > s.capacity || (s.bytes_of && s.held_bytes > s.max_bytes && s.ring.size() > 1)) {
        if (s.bytes_of) s.held_bytes -= s.bytes_of(s.ring.front());
        s.ring.pop_front();
        ++s.first;
      }
      reached = s.subscribers;
      if (!s.wakers.empty()) wakers = s.wakers_to_call();
    }
    call(wakers);
    return reached;
  }

  Receiver subscribe() const {
    std::lock_guard lock(shared_->mutex);
    ++shared_->subscribers;
    return Receiver(shared_, shared_->first + shared_->ring.size());
  }

  // Receivers drain what is held, then see `closed`.
  void close() const {
    std::vector<std::shared_ptr<const std::function<void()>>> wakers;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->closed = true;
      wakers = shared_->wakers_to_call();
    }
    call(wakers);
  }

  std::size_t capacity() const { return shared_->capacity; }
  const std::string& name() const { return shared_->name; }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace wendro::daemon
