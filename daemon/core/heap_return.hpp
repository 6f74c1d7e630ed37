#pragma once
// Giving memory back after a burst of session output. Output passes through the daemon in many
// short-lived buffers on many threads (the holder links, the stream writers, the store's
// writes): glibc keeps what they freed in each thread's arena and the store keeps its page
// caches full, so a long `cat` left the daemon hundreds of MiB larger than idle until the next
// periodic trim. Every published chunk is counted here; a task follows a burst while it lasts
// and, once the output has gone quiet, gives the memory back once. Between bursts the task
// waits without waking.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "util/clock.hpp"

namespace wendro::daemon {

// Output since the last return worth returning memory for.
inline constexpr std::uint64_t kHeapReturnBurstBytes = std::uint64_t{8} << 20;
// Buffers of this much freed (a busy session's end) are worth returning too.
inline constexpr std::uint64_t kHeapReturnReleasedBytes = std::uint64_t{1} << 20;
// Less new output than this in one check: the burst is over.
inline constexpr std::uint64_t kHeapReturnQuietBytes = std::uint64_t{64} << 10;
inline constexpr std::chrono::milliseconds kHeapReturnCheckEvery{500};

class OutputVolume {
 public:
  // Any thread. Lock-free but for the first chunk after a quiet spell, which wakes the watcher.
  void add(std::size_t bytes);
  std::uint64_t total() const { return total_.load(std::memory_order_relaxed); }
  // Output buffers of `bytes` were freed (a session's ring when the session ends). Any thread.
  void released(std::size_t bytes);
  std::uint64_t released_total() const { return released_.load(std::memory_order_relaxed); }

  // The watcher's side: waits (on its own executor) until output flows, at once if it does;
  // `settle` marks it quiet again, so the next chunk wakes the watcher. The waiting watcher is
  // held weakly: its loop owns the wait, and a chunk after the loop is gone touches nothing.
  boost::asio::awaitable<void> wait_for_output();
  void settle() { flowing_.store(false); }

 private:
  void wake_watcher();

  std::atomic<std::uint64_t> total_{0};
  std::atomic<std::uint64_t> released_{0};
  std::atomic<bool> flowing_{false};
  std::mutex mutex_;
  std::weak_ptr<Timer> watcher_;
};

// The daemon's one count, fed by every session's published output.
OutputVolume& session_output_volume();

// Blocks of this size or more are mapped on their own and unmapped when freed: above the
// output frames a client is sent (up to 256 KiB), which come and go many times a second.
inline constexpr int kHeapMapThreshold = 1 << 20;
// A thread arena's free top past this is given back when a block is freed.
inline constexpr int kHeapTrimThreshold = 1 << 20;

// Pins the allocator's thresholds for the daemon's process, before its threads start. glibc
// raises its mapping threshold each time a mapped block is freed (up to 32 MiB) and its trim
// threshold with it (to twice that): after one burst the large output buffers come from the
// threads' arenas, and the free top of an arena other than the main one is returned only past
// the raised trim threshold, never by a trim. One large block freed (a history export's) was
// enough for each busy arena to keep megabytes after the sessions had ended. Pinned, the
// thresholds stay where they are set.
void pin_heap_thresholds();

// Runs until its loop stops: waits for output, checks it every `check_every` while it flows, and
// when a check finds less than kHeapReturnQuietBytes new after at least kHeapReturnBurstBytes of
// output, or kHeapReturnReleasedBytes of freed buffers, since the last return, awaits `give_back`
// once (a session ended after a burst frees its buffers after the burst's return). `give_back`
// outlives the task.
boost::asio::awaitable<void> return_memory_after_bursts(OutputVolume& volume,
                                                        const std::function<boost::asio::awaitable<void>()>& give_back,
                                                        Clock& clock = Clock::real(),
                                                        std::chrono::milliseconds check_every = kHeapReturnCheckEvery);

// The one way memory goes back after a pass that ran once (the agent program check, the
// workspace migration) and at each periodic trim: the code and read-only data no longer running
// and the heap's free pages are returned to the system, on `pool` (both are system calls that
// walk the whole mapping). Without it they stay resident until the next trim.
boost::asio::awaitable<void> give_back_pass_memory(boost::asio::thread_pool& pool);
// The code and read-only data alone, on `pool`: the heap is left to the trims.
boost::asio::awaitable<void> give_back_code_pages(boost::asio::thread_pool& pool);

}  // namespace wendro::daemon
