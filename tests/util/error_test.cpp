/*
 * Checks how an error gathers context on its way up and how a missing optional becomes an error.
 * with_context leaves a success alone and puts its text in front of a failure; to_string() joins
 * the whole chain, while message() gives the innermost text.
 */
#include "util/error.hpp"

#include <gtest/gtest.h>

#include "util/require_value.hpp"
#include "util/uuid.hpp"

namespace wendro {
namespace {

Result<int> failing() { return fail("permission denied"); }

TEST(Error, ContextsReadOutermostFirst) {
  // The inner call adds its text first and the outer one goes before it, so chain().front() is the
  // context added last.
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

// A missing value is an error with the message as its only text; a present one passes unchanged.
TEST(Error, RequireValue) {
  auto present = require_value(std::optional<std::string>("card"), "no factory card {}", "unused");
  ASSERT_TRUE(present);
  EXPECT_EQ(*present, "card");
  const Uuid id = *Uuid::parse("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B");
  auto missing = require_value(std::optional<int>(), "no factory card {}", id.to_string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain().size(), 1u);
  // The id was parsed from uppercase digits; to_string() writes lowercase.
  EXPECT_EQ(missing.error().to_string(), "no factory card 6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
  EXPECT_EQ(require_value(std::optional<int>(), "start the team first").error().to_string(), "start the team first");
}

}  // namespace
}  // namespace wendro
