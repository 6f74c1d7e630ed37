// Holdout scenarios checked before they are stored, and the result of a run of them.

#include <gtest/gtest.h>

#include "daemon/factory/projects/holdouts.hpp"

namespace wendro::factory {
namespace {

TEST(Holdouts, ChecksAndResults) {
  FactoryHoldout h;
  h.name = std::string(120, 'n');
  h.script = std::string(65536, 's');
  EXPECT_TRUE(check_holdout(h));
  h.script += "s";
  EXPECT_EQ(check_holdout(h).error().to_string(), "holdout scenario '" + h.name + "' is larger than 64 KiB");
  h.script = "\n\n";
  EXPECT_EQ(check_holdout(h).error().to_string(), "holdout scenario '" + h.name + "' has an empty script");
  h.name += "n";
  EXPECT_EQ(check_holdout(h).error().to_string(), "a holdout scenario name is at most 120 characters");
  h.name = " ";
  EXPECT_EQ(check_holdout(h).error().to_string(), "a holdout scenario needs a name");

  EXPECT_EQ(holdout_run_id(*Uuid::parse("0123abcd-ef01-4000-8000-000000000000")), "holdout-0123abcdef01");
  const FactoryHoldoutResult r = holdout_result({{"a", true}, {"b", false}, {"c", true}}, Timestamp(5, 0));
  EXPECT_EQ(r.failed, std::vector<std::string>{"b"});
  EXPECT_EQ(r.passed, 2u);
  EXPECT_EQ(r.total, 3u);
}

}  // namespace
}  // namespace wendro::factory
