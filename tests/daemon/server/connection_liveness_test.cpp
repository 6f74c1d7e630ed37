// A client's silence is measured net of the time the host itself was stalled.
#include "daemon/server/ws/client/connection_liveness.hpp"

#include <gtest/gtest.h>

namespace wendro::daemon::server {
namespace {
using namespace std::chrono_literals;

TEST(ConnectionLiveness, HostStallsDoNotCountAgainstTheClient) {
  struct Case {
    const char* name;
    std::chrono::seconds elapsed;
    std::uint64_t stall_ms;  // the stall clock's advance since the pong
    std::chrono::seconds gap;
    std::uint64_t stall_secs;
  };
  const std::vector<Case> cases{
      {"no stall", 50s, 0, 50s, 0},
      {"part of the wait was a stall", 50s, 20'500, 29s, 20},
      {"stalled longer than the wait", 10s, 60'000, 0s, 60},
  };
  for (const auto& k : cases) {
    auto clock = std::make_shared<StallClock>(1000);
    const Instant t0 = Clock::now();
    ConnectionLiveness live(clock, t0);
    clock->fetch_add(k.stall_ms);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(live.pong_gap(t0 + k.elapsed)), k.gap) << k.name;
    EXPECT_EQ(live.stall_secs_since_pong(), k.stall_secs) << k.name;
  }
}

TEST(ConnectionLiveness, APongRestartsTheGapAndTheStallCount) {
  auto clock = std::make_shared<StallClock>(0);
  const Instant t0 = Clock::now();
  ConnectionLiveness live(clock, t0);
  clock->store(5000);
  EXPECT_TRUE(live.pong_gap_exceeds(40s, t0 + 46s));
  EXPECT_FALSE(live.pong_gap_exceeds(45s, t0 + 50s)) << "exactly the limit is not over it";
  live.mark_pong(t0 + 50s);
  EXPECT_EQ(live.pong_gap(t0 + 60s), 10s);
  EXPECT_EQ(live.stall_secs_since_pong(), 0u);
  // No stall clock at all: plain elapsed time.
  ConnectionLiveness plain(nullptr, t0);
  EXPECT_EQ(plain.pong_gap(t0 + 7s), 7s);
}

}  // namespace
}  // namespace wendro::daemon::server
