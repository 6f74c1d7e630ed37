#include "util/text/case_map.hpp"

#include <gtest/gtest.h>

namespace wendro::text {
namespace {

TEST(UnicodeLower, FullMappingBeyondAscii) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Urgent", "urgent"},
      {"\xC3\x89" "bc", "\xC3\xA9" "bc"},                    // É -> é
      {"\xCE\xA3\xCE\x9F\xCE\xA6", "\xCF\x83\xCE\xBF\xCF\x86"},  // Greek capitals
      {"\xD0\x96", "\xD0\xB6"},                              // Cyrillic Ж -> ж
      {"\xC4\xB0", "i\xCC\x87"},                             // İ -> i + combining dot: longer
      {"\xC8\xBA", "\xE2\xB1\xA5"},                          // Ⱥ -> ⱥ: 2 bytes become 3
      {"a\xFF" "B", "a\xFF" "b"},                            // an invalid byte is kept
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},  // no case
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(unicode_lower(in), want) << in;
}

}  // namespace
}  // namespace wendro::text
