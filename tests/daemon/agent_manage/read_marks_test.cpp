// Read marks named twice in one change keep the last entry of each key.

#include <gtest/gtest.h>

#include "daemon/agent/workspace/records.hpp"

namespace wendro::daemon::agent {
namespace {

TEST(ReadMarks, ALaterEntryOfAKeyWinsInItsOwnPlace) {
  auto mark = [](std::string key, std::string fp) { return ReadMark{.key = std::move(key), .fingerprint = std::move(fp), .updated_at = {}}; };
  const auto kept = dedup_read_marks({mark("a", "1"), mark("b", "2"), mark("a", "3")});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].key, "b");
  EXPECT_EQ(kept[1].key, "a");
  EXPECT_EQ(kept[1].fingerprint, "3");
  EXPECT_TRUE(dedup_read_marks({}).empty());
}

}  // namespace
}  // namespace wendro::daemon::agent
