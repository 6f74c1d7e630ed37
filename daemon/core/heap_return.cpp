#include "daemon/core/heap_return.hpp"

#include <malloc.h>

#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "daemon/core/logging.hpp"
#include "util/platform/mapped_code.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon {

namespace asio = boost::asio;

void OutputVolume::add(std::size_t bytes) {
  total_.fetch_add(bytes, std::memory_order_relaxed);
  wake_watcher();
}

void OutputVolume::released(std::size_t bytes) {
  released_.fetch_add(bytes, std::memory_order_relaxed);
  wake_watcher();
}

void OutputVolume::wake_watcher() {
  if (flowing_.load(std::memory_order_relaxed) || flowing_.exchange(true)) return;
  std::shared_ptr<Timer> watcher;
  {
    std::lock_guard lock(mutex_);
    watcher = std::exchange(watcher_, {}).lock();
  }
  if (!watcher) return;
  auto ex = watcher->get_executor();
  asio::post(ex, [watcher = std::move(watcher)] { watcher->cancel(); });
}

asio::awaitable<void> OutputVolume::wait_for_output() {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<Timer>(executor, Clock::SteadyTime::max());
  // The wait begins under the lock, before a chunk can see it: a chunk either comes first (the
  // flag is set, and the wait ends at once) or cancels a wait that is already pending.
  auto initiate = [this, timer](auto handler) {
    auto ex = asio::get_associated_executor(handler, timer->get_executor());
    std::unique_lock lock(mutex_);
    if (flowing_.load()) {
      lock.unlock();
      asio::post(ex, std::move(handler));
      return;
    }
    timer->async_wait(
        asio::bind_executor(ex, [handler = std::move(handler)](const boost::system::error_code&) mutable {
          std::move(handler)();
        }));
    watcher_ = timer;
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(initiate, asio::use_awaitable);
}

void pin_heap_thresholds() {
  // Setting either turns off glibc's moving thresholds for both.
  ::mallopt(M_MMAP_THRESHOLD, kHeapMapThreshold);
  ::mallopt(M_TRIM_THRESHOLD, kHeapTrimThreshold);
}

OutputVolume& session_output_volume() {
  static OutputVolume volume;
  return volume;
}

asio::awaitable<void> return_memory_after_bursts(OutputVolume& volume, const std::function<asio::awaitable<void>()>& give_back,
                                                 Clock& clock, std::chrono::milliseconds check_every) {
  std::uint64_t returned_at = volume.total();
  std::uint64_t released_at = volume.released_total();
  for (;;) {
    co_await volume.wait_for_output();
    std::uint64_t seen = volume.total();
    for (;;) {
      co_await clock.wait_for(check_every);
      const std::uint64_t now = volume.total();
      const bool quiet = now - seen < kHeapReturnQuietBytes;
      seen = now;
      if (quiet) break;
    }
    // Quiet from here: the next chunk wakes this task again.
    volume.settle();
    const std::uint64_t released = volume.released_total();
    if (seen - returned_at < kHeapReturnBurstBytes && released - released_at < kHeapReturnReleasedBytes) continue;
    static const Log log("wendro_daemon::heap_return");
    log.debug("returning memory after session output",
              {kv("output_bytes", seen - returned_at), kv("freed_bytes", released - released_at)});
    returned_at = seen;
    released_at = released;
    asio::awaitable<void> giving = give_back();
    co_await std::move(giving);
  }
}

asio::awaitable<void> give_back_pass_memory(asio::thread_pool& pool) {
  co_await run_blocking(pool, [] {
    platform::release_read_only_pages();
    return ::malloc_trim(0);
  });
}

asio::awaitable<void> give_back_code_pages(asio::thread_pool& pool) {
  co_await run_blocking(pool, [] { return platform::release_read_only_pages(); });
}

}  // namespace wendro::daemon
