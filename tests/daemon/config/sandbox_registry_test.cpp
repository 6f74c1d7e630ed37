// The sandboxed users: found whatever the case of the name, and the table follows a reload.

#include <gtest/gtest.h>

#include "daemon/config/programs/sandbox_registry.hpp"

namespace wendro::config {
namespace {

TEST(SandboxRegistry, LookupsIgnoreAsciiCaseAndFollowTheTable) {
  Sandboxes s;
  s.set_sandboxes({{"", "blank"}, {"alice", "box-a"}});
  EXPECT_EQ(s.sandbox_for_user("alice"), "box-a");
  EXPECT_EQ(s.sandbox_for_user("ALICE"), "box-a");
  EXPECT_EQ(s.sandbox_for_user("aLiCe"), "box-a");
  EXPECT_FALSE(s.sandbox_for_user("alic"));
  EXPECT_FALSE(s.sandbox_for_user("alicex"));
  EXPECT_FALSE(s.sandbox_for_user(""));
  // Two spellings of one name: the first in byte order wins for both.
  s.set_sandboxes({{"Bob", "upper"}, {"bob", "lower"}});
  EXPECT_EQ(s.sandbox_for_user("bob"), "upper");
  EXPECT_FALSE(s.sandbox_for_user("alice"));  // removed by the new table
}

}  // namespace
}  // namespace wendro::config
