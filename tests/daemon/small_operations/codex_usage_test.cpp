// The Codex session reader: one sample per new cumulative total, attributed to the latest
// session and turn context, with the caught-up re-read and the minute floor.

#include <gtest/gtest.h>

#include "daemon/small_operations/codex_usage.hpp"

namespace wendro::daemon::small_operations {
namespace {

std::string token_count(std::uint64_t total, std::uint64_t input, std::uint64_t cached, const char* at = "2025-03-04T10:00:30Z") {
  return R"({"timestamp":")" + std::string(at) + R"(","type":"event_msg","payload":{"type":"token_count","info":{)" +
         R"("total_token_usage":{"total_tokens":)" + std::to_string(total) + R"(},"last_token_usage":{"input_tokens":)" +
         std::to_string(input) + R"(,"cached_input_tokens":)" + std::to_string(cached) + R"(,"output_tokens":5}}}})";
}

TEST(CodexUsage, ARepeatedTotalCountsOnceAndTheContextNamesTheBucket) {
  CodexUsageReader reader;
  CodexUsageAccumulator usage;
  for (const auto& line : {std::string(R"({"type":"session_meta","payload":{"id":"s1","cwd":"/w"}})"), token_count(100, 10, 0),
                           std::string(R"({"type":"turn_context","payload":{"model":"gpt","cwd":"/v"}})"),
                           token_count(200, 10, 40), token_count(200, 10, 40)})
    parse_codex_usage_line(reader, line, usage);
  ASSERT_EQ(usage.buckets.size(), 2u);
  const auto& first = usage.buckets.at({"", "/w", "s1", 1741082400});  // before any turn context: no model
  EXPECT_EQ(first.input_tokens, 10u);
  const auto& second = usage.buckets.at({"gpt", "/v", "s1", 1741082400});
  EXPECT_EQ(second.requests, 1u);
  EXPECT_EQ(second.input_tokens, 0u);  // more cached than input: no net input
  EXPECT_EQ(second.cache_read_tokens, 40u);
  EXPECT_EQ(second.max_prompt_tokens, 40u);
  // An empty cwd in a session line keeps the folder; in a turn context it clears it.
  parse_codex_usage_line(reader, R"({"type":"session_meta","payload":{"id":"s1","cwd":""}})", usage);
  EXPECT_EQ(reader.cwd, "/v");
  parse_codex_usage_line(reader, R"({"type":"turn_context","payload":{"cwd":""}})", usage);
  EXPECT_EQ(reader.cwd, "");
}

TEST(CodexUsage, HeavyPromptsTheMinuteFloorAndTheResumeMarker) {
  CodexUsageReader reader{.since = 1741082460};  // 10:01:00
  CodexUsageAccumulator usage;
  parse_codex_usage_line(reader, token_count(1, 1, 0, "2025-03-04T10:00:59Z"), usage);
  EXPECT_TRUE(usage.buckets.empty());
  EXPECT_EQ(reader.last_total, "1");
  parse_codex_usage_line(reader, token_count(2, 200'000, 0, "2025-03-04T10:01:00Z"), usage);
  parse_codex_usage_line(reader, token_count(3, 199'999, 0, "2025-03-04T10:01:10Z"), usage);
  ASSERT_EQ(usage.buckets.size(), 1u);
  EXPECT_EQ(usage.buckets.begin()->second.heavy_requests, 1u);
  EXPECT_EQ(usage.buckets.begin()->second.requests, 2u);

  CodexUsageReader again{.resume_marker = "3", .since = 0};
  CodexUsageAccumulator fresh;
  for (std::uint64_t total : {1u, 2u, 3u, 4u}) parse_codex_usage_line(again, token_count(total, 1, 0), fresh);
  ASSERT_EQ(fresh.buckets.size(), 1u);
  EXPECT_EQ(fresh.buckets.begin()->second.requests, 1u);  // only the total after the marker
  EXPECT_FALSE(again.resume_marker);

  // A name quoted past the first 512 bytes is not looked at.
  CodexUsageReader late;
  std::string padded = R"({"pad":")" + std::string(520, 'x') + R"(","type":"turn_context","payload":{"model":"m"}})";
  parse_codex_usage_line(late, padded, usage);
  EXPECT_EQ(late.model, "");
}

}  // namespace
}  // namespace wendro::daemon::small_operations
