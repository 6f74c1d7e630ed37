#include "util/platform/files/tail.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_dir.hpp"

namespace wendro::platform {
namespace {

using Lines = std::vector<std::string>;

TEST(TailLines, LastLinesOldestFirst) {
  testing::TempDir tmp;
  struct Case {
    const char* name;
    std::string text;
    std::size_t count;
    std::uint64_t budget;
    Lines want;
  } cases[] = {
      {"fewer lines than asked", "a\nb\nc\n", 5, 1 << 20, {"a", "b", "c"}},
      {"the last two", "a\nb\nc\n", 2, 1 << 20, {"b", "c"}},
      {"a last line without a line break", "a\nb", 5, 1 << 20, {"a", "b"}},
      {"carriage returns", "a\r\nb\r\n", 5, 1 << 20, {"a", "b"}},
      {"the budget cuts the first line", "first line\nsecond\nthird\n", 10, 14, {"second", "third"}},
      {"invalid UTF-8", "a\xff\n", 1, 1 << 20, {"a\xEF\xBF\xBD"}},
      {"empty file", "", 3, 1 << 20, {}},
  };
  for (const auto& c : cases) {
    std::ofstream(tmp / "log", std::ios::binary | std::ios::trunc) << c.text;
    auto got = tail_lines(tmp / "log", c.count, c.budget);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
  EXPECT_EQ(*tail_lines(tmp / "missing", 0, 100), Lines{}) << "a count of 0 opens nothing";
  EXPECT_FALSE(tail_lines(tmp / "missing", 1, 100));
}

// Many windows: a large file asked for a few lines reads from its end only.
TEST(TailLines, AcrossWindows) {
  testing::TempDir tmp;
  {
    std::ofstream out(tmp / "log", std::ios::binary);
    for (int i = 0; i < 100000; ++i) out << "line " << i << "\n";
  }
  EXPECT_EQ(*tail_lines(tmp / "log", 2, 16 << 20), (Lines{"line 99998", "line 99999"}));
  auto many = tail_lines(tmp / "log", 50000, 16 << 20);
  ASSERT_TRUE(many);
  ASSERT_EQ(many->size(), 50000u);
  EXPECT_EQ(many->front(), "line 50000");
}

}  // namespace
}  // namespace wendro::platform
