// A run's bookkeeping as its column stores it: the empty record and its written keys, the older
// key of the review agent, and a text that does not read.

#include <gtest/gtest.h>

#include "daemon/factory/internal_state.hpp"

namespace wendro::factory {
namespace {

TEST(InternalState, EmptyRecordWritesEveryKeyButTheOptionalMaps) {
  auto empty = parse_internal(" {} ");
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_EQ(*empty, Internal{});
  const std::string text = write_internal(*empty);
  EXPECT_TRUE(text.starts_with("{\"default_branch\":null,")) << text;
  EXPECT_NE(text.find("\"limits\":{\"max_tokens\":300000,\"soft_tokens\":180000,\"max_refreshes\":3,\"max_turn_requests\":400}"),
            std::string::npos)
      << text;
  for (const char* left_out : {"\"triage\"", "\"first_turn\"", "\"stage_budget_used\"", "\"stage_passed\""})
    EXPECT_EQ(text.find(left_out), std::string::npos) << left_out;
  EXPECT_EQ(*parse_internal(text), *empty);
}

TEST(InternalState, OlderReviewKeyAndRefusals) {
  auto older = parse_internal(R"({"review_chat_id":"00000000-0000-4000-8000-000000000001"})");
  ASSERT_TRUE(older) << older.error().to_string();
  ASSERT_TRUE(older->review_agent_id);
  EXPECT_NE(write_internal(*older).find("\"review_agent_id\":\"00000000-0000-4000-8000-000000000001\""), std::string::npos);
  for (const char* bad : {R"({"verify":null})", R"({"check_budget_used":-1})", R"({"fix_trigger":"lint"})", "{} x"}) {
    auto r = parse_internal(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().to_string().starts_with("invalid factory run bookkeeping: ")) << r.error().to_string();
  }
}

}  // namespace
}  // namespace wendro::factory
