#pragma once
// A text folded for search (letter case and Latin accents ignored) with the maps that carry a
// match found in the folded form back to the original text, counted as clients count
// positions: in UTF-16 code units.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::text {

struct FoldedText {
  std::string folded;                     // every character's fold, in order
  std::vector<std::uint32_t> byte_chars;  // per byte of `folded`: the index of the character it came from
  std::vector<std::uint32_t> char_utf16;  // per character its UTF-16 offset, then the total length
  std::vector<bool> char_kept;            // per character: its fold is not empty
  std::uint64_t char_count = 0;
};

// One pass over valid UTF-8 (an invalid sequence folds as U+FFFD); never fails.
FoldedText fold_search_text(std::string_view text);

}  // namespace wendro::text
