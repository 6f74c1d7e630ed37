// Undecodable frames are reported once a minute, with the count held back in between.

#include <gtest/gtest.h>

#include "cluster/wire/rate_limited_warning.hpp"
#include "util/log/capture.hpp"

namespace wendro::cluster {
namespace {

TEST(RateLimitedWarning, OneWarningAMinuteCountingTheRest) {
  TestClock clock;
  log::Capture capture;
  RateLimitedWarning w("peer p runs 1.0, this node runs 2.0: message not understood, update the older node", clock);
  const Uuid peer = *Uuid::parse("123e4567-e89b-12d3-a456-426614174000");
  const Error error("missing field `mark`");
  // 50 frames within one minute: 49 at one a second, the 50th 59 s after the first.
  for (int i = 0; i < 49; ++i) {
    warn_rate_limited(w, peer, error);
    clock.advance(std::chrono::seconds(1));
  }
  clock.advance(std::chrono::seconds(10));
  warn_rate_limited(w, peer, error);
  clock.advance(std::chrono::seconds(1));
  warn_rate_limited(w, peer, error);
  const std::string head = w.text + " peer_id=\"" + peer.to_string() + "\" error=\"missing field `mark`\" ";
  EXPECT_EQ(capture.lines(),
            (std::vector<log::CapturedLine>{{log::Level::warn, "wendro_cluster::transport", head + "suppressed=0"},
                                            {log::Level::warn, "wendro_cluster::transport", head + "suppressed=49"}}));
}

}  // namespace
}  // namespace wendro::cluster
