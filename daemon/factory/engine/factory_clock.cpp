#include "daemon/factory/engine/factory_clock.hpp"

#ifdef WENDRO_TEST_HOOKS
#include <cstdlib>
#include <fstream>
#include <utility>
#include <string>
#endif

namespace wendro::factory {

namespace {

#ifdef WENDRO_TEST_HOOKS
// Test builds only: with WENDRO_TEST_FACTORY_CLOCK_OFFSET naming a file, the factory's clock is
// the real one moved forward by the whole seconds the file holds (none while it is absent or
// unreadable). The file is read at every reading, so a live test moves a running daemon's factory
// past a wait (the CI re-run's settling time) by writing it. Timers armed before a move still
// fire at the real time they were armed for.
class OffsetClock final : public Clock {
 public:
  explicit OffsetClock(std::string file) : file_(std::move(file)) {}
  SystemTime now_system() const override { return Clock::real().now_system() + offset(); }
  SteadyTime now_steady() const override { return Clock::real().now_steady() + offset(); }

 protected:
  void arm(const std::shared_ptr<TimerState>& state) override {
    const SteadyTime at = state->deadline;
    state->inner.expires_at(at == SteadyTime::max() ? at : at - offset());
  }

 private:
  std::chrono::seconds offset() const {
    long long seconds = 0;
    std::ifstream in(file_);
    if (!(in >> seconds) || seconds < 0) seconds = 0;
    return std::chrono::seconds(seconds);
  }
  std::string file_;
};
#endif

Clock& make_factory_clock() {
#ifdef WENDRO_TEST_HOOKS
  if (const char* file = std::getenv("WENDRO_TEST_FACTORY_CLOCK_OFFSET"); file && *file) {
    static OffsetClock clock{std::string(file)};
    return clock;
  }
#endif
  return Clock::real();
}

}  // namespace

Clock& factory_clock() {
  static Clock& clock = make_factory_clock();
  return clock;
}

Timestamp factory_now() { return timestamp_of(factory_clock().now_system()); }

Timestamp timestamp_of(Clock::SystemTime at) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  constexpr std::int64_t kNanos = 1'000'000'000;
  std::int64_t s = ns / kNanos, r = ns % kNanos;
  if (r < 0) {
    --s;
    r += kNanos;
  }
  return Timestamp(s, static_cast<std::uint32_t>(r));
}

}  // namespace wendro::factory
