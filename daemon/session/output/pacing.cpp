#include "daemon/session/output/pacing.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/this_coro.hpp>

#include "util/clock.hpp"

namespace wendro::daemon::session {
namespace asio = boost::asio;

namespace {

// How long a producer held back by the store sleeps at most before it looks again (the
// session's store hand-off may have been replaced meanwhile).
constexpr auto kStoreRoomSlice = std::chrono::milliseconds(500);

asio::awaitable<void> wait_for_readers(SharedOutputRing& ring) {
  {
    std::lock_guard lock(ring.mutex);
    if (!writer_must_wait(ring.ring)) co_return;
    ++ring.waiting_writers;
  }
  // Counted as waiting until it returns, or until the task is dropped while it waits.
  struct Counted {
    SharedOutputRing& ring;
    ~Counted() {
      std::lock_guard lock(ring.mutex);
      --ring.waiting_writers;
    }
  } counted{ring};
  auto executor = co_await boost::asio::this_coro::executor;
  for (;;) {
    // Listening first: a reader that moves on between the check and the wait still wakes it.
    auto listener = ring.writer_room.listen(executor);
    {
      std::lock_guard lock(ring.mutex);
      if (!writer_must_wait(ring.ring)) break;
    }
    co_await listener.wait();
  }
}

}  // namespace

asio::awaitable<void> async_wait_for_reliable_readers(SharedOutputRing& ring) {
  co_await wait_for_readers(ring);
  co_await async_wait_for_store(ring);
}

asio::awaitable<void> async_wait_for_store(SharedOutputRing& ring) {
  std::shared_ptr<db::SharedPendingOutput> pending;
  {
    std::lock_guard lock(ring.mutex);
    if (!store_must_wait(ring.ring)) co_return;
    pending = ring.ring.persistence->pending;
  }
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    // Listening first: a write that ends between the check and the wait still wakes it.
    auto listener = pending->written.listen(executor);
    {
      std::lock_guard lock(ring.mutex);
      if (!store_must_wait(ring.ring)) break;
    }
    const std::optional<std::chrono::steady_clock::time_point> until = wendro::Clock::real().now_steady() + kStoreRoomSlice;
    co_await listener.wait(until);
  }
}

asio::awaitable<void> async_wait_for_store_held(std::shared_ptr<SharedOutputRing> ring) {
  co_await async_wait_for_store(*ring);
}

std::uint64_t publish_output_chunk_paced(const SessionOutput& output, std::string data) {
  wait_for_reliable_readers(*output.ring);
  wait_for_store(*output.ring);
  return publish_output_chunk(output, std::move(data));
}

}  // namespace wendro::daemon::session
