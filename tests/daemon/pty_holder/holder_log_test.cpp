/*
 * Compares whole log lines, newline included, using a time built from fixed numbers so that the
 * result does not depend on the clock.
 */
#include <gtest/gtest.h>

#include "daemon/pty_holder/holder/holder_log.hpp"

namespace wendro::daemon::pty_holder {
namespace {
using namespace std::chrono;

TEST(HolderLog, LinesCarryTheUtcTimeTheLevelAndTheTarget) {
  const auto at = Clock::SystemTime(seconds(1767323045)) + microseconds(42);  // 2026-01-02T03:04:05
  // The second case tests the carry: 42 + 999'958 microseconds make exactly one second, so the
  // fraction returns to 000000 and 05 becomes 06.
  struct Case {
    Clock::SystemTime at;
    log::Level level;
    const char* line;
  } cases[] = {
      {at, log::Level::info, "2026-01-02T03:04:05.000042Z info t::x: started pid=7\n"},
      {at + microseconds(999'958), log::Level::warn, "2026-01-02T03:04:06.000000Z warning t::x: started pid=7\n"},
      {at, log::Level::err, "2026-01-02T03:04:05.000042Z error t::x: started pid=7\n"},
      {at, log::Level::debug, "2026-01-02T03:04:05.000042Z debug t::x: started pid=7\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(holder_log_line(c.at, "t::x", c.level, "started pid=7"), c.line);
}

}  // namespace
}  // namespace wendro::daemon::pty_holder
