// A daemon's answer to a discovery probe, and the limit of probes at once.

#include <chrono>

#include <gtest/gtest.h>

#include "daemon/small_operations/discovery_probe.hpp"
#include "util/json/parser.hpp"

namespace wendro::daemon::small_operations {
namespace {

// The fields are read one by one, so an unusable name or identity does not cost the version beside
// it.
TEST(DiscoveryProbe, WhatDoesNotReadIsLeftOut) {
  // 64 hex digits are accepted as an identity, and hex() must give the same text back.
  const std::string hex(64, 'a');
  auto good = json::parse(R"({"version":"1.2.3","name":"box","identity":")" + hex + R"("})");
  ASSERT_TRUE(good);
  auto a = read_probe_answer(*good);
  EXPECT_EQ(a.version, "1.2.3");
  EXPECT_EQ(a.name, "box");
  ASSERT_TRUE(a.identity);
  EXPECT_EQ(a.identity->hex(), hex);
  EXPECT_TRUE(a.reachable && a.daemon);

  auto bad = json::parse(R"({"version":"1.2.3","name":"","identity":"not-hex"})");
  ASSERT_TRUE(bad);
  auto b = read_probe_answer(*bad);
  EXPECT_EQ(b.version, "1.2.3");
  EXPECT_FALSE(b.name) << "an empty name is none";
  EXPECT_FALSE(b.identity);
}

TEST(DiscoveryProbe, The257thProbeWaits) {
  auto& permits = discovery_probe_permits();
  EXPECT_EQ(&permits, &discovery_probe_permits()) << "one semaphore for the process";
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(permits.try_acquire()) << i;
  // The 256 permits are taken, so this waits the full 20 ms and fails.
  EXPECT_FALSE(permits.try_acquire_for(std::chrono::milliseconds(20)));
  permits.release();
  EXPECT_TRUE(permits.try_acquire());
  // The semaphore is shared by the process, so the test returns what it holds: 256 taken, one
  // released, one taken again.
  permits.release(256);
}

}  // namespace
}  // namespace wendro::daemon::small_operations
