#pragma once
// How long the host was stalled: a 1 s timer that fires late (the process did not get to run)
// and the kernel's count of time tasks waited for memory, read every 5 s. Stalls of 150 ms or
// more add to one shared count of milliseconds, which the connection liveness reads so that a
// stalled host is not taken for silent clients. The liveness gives up on a client after tens of
// seconds of silence, so a second's granularity loses nothing it acts on, and an idle daemon
// wakes once a second for it rather than four times.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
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

// The "total=" of the "some" line (microseconds); none when missing.
std::optional<std::uint64_t> parse_memory_stall_total(std::string_view pressure_text);
std::optional<std::uint64_t> read_memory_stall_total(const std::filesystem::path& file = "/proc/pressure/memory");

// Runs until its executor ends. `read_total` is read_memory_stall_total in the daemon.
boost::asio::awaitable<void> host_stall_monitor(std::shared_ptr<HostStallCounter> counter, Clock& clock,
                                                std::function<std::optional<std::uint64_t>()> read_total);
void spawn_host_stall_monitor(const boost::asio::any_io_executor& executor, std::shared_ptr<HostStallCounter> counter);

}  // namespace wendro::daemon::node_admin
