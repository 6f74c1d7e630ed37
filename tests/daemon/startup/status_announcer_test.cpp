// What a cluster node tells its peers about itself: the client version once per change, probed
// on every pass until one is known and then once a minute, and the metrics never twice within
// 30 seconds.

#include <gtest/gtest.h>

#include "daemon/startup/cluster/status_announcer.hpp"

namespace wendro::daemon {
namespace {

using namespace std::chrono_literals;

node_update::CliProbeResult probed(std::optional<std::string> version, std::uint64_t size = 100) {
  return {.unchanged = false, .probe = {.path = "/usr/bin/wendro", .size = size, .version = std::move(version)}};
}

TEST(NodeStatusAnnouncer, TheClientVersionIsProbedUntilKnownThenOnceAMinuteAndAnnouncedOncePerChange) {
  NodeStatusState s;
  const struct {
    std::optional<node_update::CliProbeResult> probe;  // what the probe gives when it runs
    bool probes;
    std::optional<std::string> announced;
  } passes[] = {
      {probed(std::nullopt), true, std::nullopt},  // 1: nothing printed: no version yet
      {probed("1.2.0"), true, "1.2.0"},            // 2: still unknown, probed again
      {std::nullopt, false, std::nullopt},         // 3 to 5: known, no probe, nothing new
      {std::nullopt, false, std::nullopt},
      {std::nullopt, false, std::nullopt},
      {node_update::CliProbeResult{.unchanged = true}, true, std::nullopt},  // 6: a minute on, file unchanged
      {std::nullopt, false, std::nullopt},
      {std::nullopt, false, std::nullopt},
      {std::nullopt, false, std::nullopt},
      {std::nullopt, false, std::nullopt},
      {std::nullopt, false, std::nullopt},
      {probed("1.3.0", 200), true, "1.3.0"},  // 12: the file was replaced
  };
  int n = 0;
  for (const auto& p : passes) {
    ++n;
    ++s.tick;
    EXPECT_EQ(cli_probe_due(s), p.probes) << "pass " << n;
    if (cli_probe_due(s) && p.probe) take_cli_probe(s, *p.probe);
    EXPECT_EQ(cli_version_to_announce(s), p.announced) << "pass " << n;
  }
  // A probe that prints nothing keeps the version known before.
  take_cli_probe(s, probed(std::nullopt, 300));
  EXPECT_EQ(s.cli_version, "1.3.0");
  EXPECT_EQ(cli_version_to_announce(s), std::nullopt);
}

TEST(NodeStatusAnnouncer, MetricsGoOutAtMostEveryThirtySeconds) {
  NodeStatusState s;
  const Clock::SteadyTime start{};
  EXPECT_TRUE(metrics_announce_due(s, start));
  EXPECT_FALSE(metrics_announce_due(s, start + 10s));
  EXPECT_FALSE(metrics_announce_due(s, start + 29999ms));
  EXPECT_TRUE(metrics_announce_due(s, start + 30s));
  EXPECT_FALSE(metrics_announce_due(s, start + 40s));
  EXPECT_TRUE(metrics_announce_due(s, start + 61s));
}

}  // namespace
}  // namespace wendro::daemon
