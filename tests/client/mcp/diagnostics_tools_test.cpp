// The line cut of the log tools and their bounded counts.

#include <gtest/gtest.h>

#include "client/mcp/assistant/diagnostics.hpp"
#include "util/json/parser.hpp"

namespace wendro::client::mcp {
namespace {

// Covers the two helpers behind the log tools: filter_log_lines, which matches, limits and redacts
// lines, and bounded_count, which reads a numeric argument within limits.
TEST(FilterLogLines, MatchRedactAndKeepTheNewest) {
  const std::vector<std::string> lines{"INFO start", "WARN Disk almost full", "info token=abcdefgh1234 used",
                                       "warn disk full", "ERROR ÉCHEC disque"};
  EXPECT_EQ(filter_log_lines(lines, "DISK", 5, ""), (std::vector<std::string>{"WARN Disk almost full", "warn disk full"}));
  // Two lines match, and a limit of 1 keeps the later one.
  EXPECT_EQ(filter_log_lines(lines, "disk", 1, ""), std::vector<std::string>{"warn disk full"});
  EXPECT_EQ(filter_log_lines(lines, "échec", 5, ""), std::vector<std::string>{"ERROR ÉCHEC disque"});  // Unicode case
  // Without a search text the last three of five lines remain, so index 0 is the token line.
  EXPECT_EQ(filter_log_lines(lines, std::nullopt, 3, "abcdefgh1234")[0], "info token=[redacted] used");
}

TEST(BoundedCount, DefaultsAndBounds) {
  // Whole numbers out of range are clamped (0 to 1, 9999 to 500), but a negative, a fraction or a
  // string gives the default of 100.
  struct Case {
    std::string arguments;
    std::uint32_t want;
  } cases[] = {{R"({})", 100},         {R"({"lines": 0})", 1},    {R"({"lines": 9999})", 500},
               {R"({"lines": -3})", 100}, {R"({"lines": 2.5})", 100}, {R"({"lines": "7"})", 100},
               {R"({"lines": 7})", 7}};
  for (const auto& c : cases) EXPECT_EQ(bounded_count(*json::parse(c.arguments), "lines", 100, 500), c.want) << c.arguments;
}

}  // namespace
}  // namespace wendro::client::mcp
