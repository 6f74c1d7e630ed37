#include "util/error.hpp"

#include <gtest/gtest.h>

namespace wendro {
namespace {

Result<int> failing() { return fail("permission denied"); }

TEST(Error, ContextsReadOutermostFirst) {
  auto r = with_context(with_context(failing(), "reading {}", "/x/config.toml"), "loading config");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "loading config: reading /x/config.toml: permission denied");
  EXPECT_EQ(r.error().message(), "permission denied");
  EXPECT_EQ(r.error().chain().front(), "loading config");
}

TEST(Error, SuccessKeepsValue) {
  Result<int> ok = 5;
  auto r = with_context(std::move(ok), "unused");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 5);
}

}  // namespace
}  // namespace wendro
