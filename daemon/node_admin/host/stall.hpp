#pragma once
// How long the host was stalled: a 1 s timer that fires late (the process did not get to run)
// and the kernel's count of time tasks waited for memory, read every 5 s. Stalls of 150 ms or
// more add to one shared count of milliseconds, which the connection liveness reads so that a
// stalled host is not taken for silent clients. The liveness gives up on a client after tens of
// seconds of silence, so a second's granularity loses nothing it acts on. The count has no other
// readers, so the monitor ticks only while some connection holds the watch: an idle daemon with
// no client does not wake for it at all.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "util/clock.hpp"

namespace wendro::daemon::node_admin {

inline constexpr std::chrono::milliseconds kStallTick{1000};
inline constexpr std::chrono::milliseconds kStallCounts{150};
inline constexpr std::uint32_t kTicksPerCheck = 5;  // the memory count every 5 s

using HostStallCounter = std::atomic<std::uint64_t>;  // stalled milliseconds since start-up

// The count and who reads it. `hold` is called from any thread; the monitor waits for a holder on
// the strand it runs on.
class HostStallWatch : public std::enable_shared_from_this<HostStallWatch> {
 public:
  HostStallWatch() = default;
  const std::shared_ptr<HostStallCounter>& counter() const { return counter_; }
  // Kept by a reader for as long as it reads the count; the monitor ticks while one is kept.
  std::shared_ptr<void> hold();
  bool held() const;
  // Returns once the watch is held (at once when it is). One waiting coroutine at a time, on
  // a strand or a single-threaded loop.
  boost::asio::awaitable<void> until_held();

 private:
  void release();

  std::shared_ptr<HostStallCounter> counter_ = std::make_shared<HostStallCounter>(0);
  mutable std::mutex mutex_;
  std::size_t holders_ = 0;
  std::function<void()> waker_;  // the waiting monitor's, while it waits
};

// The "total=" of the "some" line (microseconds); none when missing.
std::optional<std::uint64_t> parse_memory_stall_total(std::string_view pressure_text);
std::optional<std::uint64_t> memory_pressure_total(const std::filesystem::path& file = "/proc/pressure/memory");

// Runs until its executor ends, ticking while the watch is held and asleep, with no timer, while
// it is not; each time it is held again the lateness and the memory count start afresh.
// `read_total` is memory_pressure_total in the daemon.
boost::asio::awaitable<void> host_stall_monitor(std::shared_ptr<HostStallWatch> watch, Clock& clock,
                                                std::function<std::optional<std::uint64_t>()> read_total);
// On a strand of `executor`.
void spawn_host_stall_monitor(const boost::asio::any_io_executor& executor, std::shared_ptr<HostStallWatch> watch);

}  // namespace wendro::daemon::node_admin
