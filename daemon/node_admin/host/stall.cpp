#include "daemon/node_admin/host/stall.hpp"

#include <charconv>
#include <fstream>
#include <sstream>

#include "daemon/core/spawn_logged.hpp"

namespace wendro::daemon::node_admin {

namespace asio = boost::asio;

std::optional<std::uint64_t> parse_memory_stall_total(std::string_view text) {
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.starts_with("some")) continue;
    const auto at = line.find("total=");
    if (at == std::string_view::npos) return std::nullopt;
    std::uint64_t total = 0;
    const char* first = line.data() + at + 6;
    const auto [ptr, ec] = std::from_chars(first, line.data() + line.size(), total);
    if (ec != std::errc{} || ptr == first) return std::nullopt;
    return total;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> read_memory_stall_total(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return parse_memory_stall_total(text.str());
}

asio::awaitable<void> host_stall_monitor(std::shared_ptr<HostStallCounter> counter, Clock& clock,
                                         std::function<std::optional<std::uint64_t>()> read_total) {
  std::optional<std::uint64_t> last_total = read_total();
  std::uint32_t ticks = 0;
  for (;;) {
    const auto started = clock.now_steady();
    co_await clock.wait_for(kStallTick);
    const auto elapsed = clock.now_steady() - started;
    const auto late = elapsed > kStallTick ? elapsed - kStallTick : Clock::Duration::zero();
    if (++ticks < kTicksPerCheck && late < kStallCounts) continue;
    ticks = 0;
    const auto total = read_total();
    std::chrono::microseconds memory{0};
    if (total && last_total && *total > *last_total) memory = std::chrono::microseconds(*total - *last_total);
    last_total = total;
    const auto stall = std::max<Clock::Duration>(late, memory);
    if (stall >= kStallCounts)
      counter->fetch_add(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(stall).count()));
  }
}

void spawn_host_stall_monitor(const asio::any_io_executor& executor, std::shared_ptr<HostStallCounter> counter) {
  spawn_logged(executor, "host stall monitor",
               host_stall_monitor(std::move(counter), Clock::real(), [] { return read_memory_stall_total(); }));
}

}  // namespace wendro::daemon::node_admin
