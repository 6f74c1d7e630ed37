#include "daemon/session/output_pacing.hpp"

#include <mutex>

#include <boost/asio/this_coro.hpp>

namespace wendro::daemon::session {

boost::asio::awaitable<void> async_wait_for_reliable_readers(SharedOutputRing& ring) {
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

std::uint64_t publish_output_chunk_paced(const SessionOutput& output, std::string data) {
  wait_for_reliable_readers(*output.ring);
  return publish_output_chunk(output, std::move(data));
}

}  // namespace wendro::daemon::session
