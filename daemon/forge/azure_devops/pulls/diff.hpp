#pragma once
// The text diff of a changed file, computed from its old and new contents: hunks in the
// unified form with three lines of context, and the counts of added and removed lines. The
// differing middle is compared line by line up to 4,000,000 line pairs; beyond that it is
// shown as all removed, then all added.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::forge {

// Lines split at each line feed (a final one starts no line), a carriage return before it dropped.
std::vector<std::string_view> split_diff_lines(std::string_view text);

struct LineDiff {
  std::string text;  // empty for equal texts
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
};
LineDiff unified_line_diff(std::string_view old_text, std::string_view new_text);

}  // namespace wendro::forge
