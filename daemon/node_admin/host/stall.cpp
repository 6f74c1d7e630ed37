/*
 * Counts the milliseconds the host was held up, but only while somebody holds the watch. The
 * monitor sleeps in `until_held`, the first `hold` wakes it, and it then ticks and adds to the
 * shared counter until the last token is gone. The mutex guards the holder count and the waker,
 * which is called outside it.
 */
#include "daemon/node_admin/host/stall.hpp"

#include <charconv>
#include <fstream>
#include <sstream>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/spawn_logged.hpp"

namespace wendro::daemon::node_admin {

namespace asio = boost::asio;

// The token's pointer is null, yet its deleter runs when the last copy goes, so a token must not
// be judged by testing it as a pointer.
std::shared_ptr<void> HostStallWatch::hold() {
  std::function<void()> waker;
  {
    std::lock_guard lock(mutex_);
    // Only the step from 0 to 1 holders takes the waker; with others present the monitor has
    // already been woken.
    if (holders_++ == 0) waker = std::exchange(waker_, nullptr);
  }
  if (waker) waker();
  // The token keeps the watch alive, so a connection that outlives the monitor releases safely.
  return std::shared_ptr<void>(nullptr, [self = shared_from_this()](void*) { self->release(); });
}

void HostStallWatch::release() {
  std::lock_guard lock(mutex_);
  --holders_;
}

bool HostStallWatch::held() const {
  std::lock_guard lock(mutex_);
  return holders_ > 0;
}

asio::awaitable<void> HostStallWatch::until_held() {
  auto signal = std::make_shared<Timer>(co_await asio::this_coro::executor, Timer::time_point::max());
  {
    std::lock_guard lock(mutex_);
    if (holders_ > 0) co_return;
    // Posted to the monitor's strand, so the cancel finds the wait begun; held weakly, so a hold
    // after the loop has ended touches nothing of it.
    waker_ = [weak = std::weak_ptr(signal)] {
      if (auto t = weak.lock())
        asio::post(t->get_executor(), [weak] {
          if (auto alive = weak.lock()) alive->cancel();
        });
    };
  }
  // The timer is set never to expire, so a cancel ends this wait, its error arriving as a value
  // and not an exception. The holder may have left again by now; the monitor's own `held()` loop
  // covers that.
  co_await signal->async_wait(asio::as_tuple(asio::use_awaitable));
  std::lock_guard lock(mutex_);
  waker_ = nullptr;
}

// "some avg10=0.00 total=1234" gives 1234. The first line beginning with "some" decides: with no
// digits after "total=", or a number too large for 64 bits, the result is none.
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

std::optional<std::uint64_t> memory_pressure_total(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return parse_memory_stall_total(text.str());
}

asio::awaitable<void> host_stall_monitor(std::shared_ptr<HostStallWatch> watch, Clock& clock,
                                         std::function<std::optional<std::uint64_t>()> read_total) {
  const auto& counter = watch->counter();
  for (;;) {
    co_await watch->until_held();
    std::optional<std::uint64_t> last_total = read_total();
    std::uint32_t ticks = 0;
    while (watch->held()) {
      const auto started = clock.now_steady();
      co_await clock.wait_for(kStallTick);
      const auto elapsed = clock.now_steady() - started;
      const auto late = elapsed > kStallTick ? elapsed - kStallTick : Clock::Duration::zero();
      // A tick at least 150 ms late is checked at once, otherwise the fifth one is. Smaller
      // lateness on the ticks skipped here is dropped, not added up.
      if (++ticks < kTicksPerCheck && late < kStallCounts) continue;
      ticks = 0;
      const auto total = read_total();
      std::chrono::microseconds memory{0};
      if (total && last_total && *total > *last_total) memory = std::chrono::microseconds(*total - *last_total);
      last_total = total;
      // The larger and not the sum, as one stall can show in both: a tick 300 ms late with 400,000
      // microseconds of memory stall adds 400.
      const auto stall = std::max<Clock::Duration>(late, memory);
      if (stall >= kStallCounts)
        counter->fetch_add(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(stall).count()));
    }
  }
}

void spawn_host_stall_monitor(const asio::any_io_executor& executor, std::shared_ptr<HostStallWatch> watch) {
  spawn_logged(asio::make_strand(executor), "host stall monitor",
               host_stall_monitor(std::move(watch), Clock::real(), [] { return memory_pressure_total(); }));
}

}  // namespace wendro::daemon::node_admin
