#pragma once
// One line that matched a text search over files or notes, with its matched stretches.
// Offsets and columns count UTF-16 code units.

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"

namespace wendro {

struct TextSearchSpan {
  std::uint32_t start = 0;  // from 0, in `line_text`
  std::uint32_t end = 0;    // just past the stretch
};
REC_DECLARE(TextSearchSpan)

struct TextSearchHit {
  std::string path;
  std::uint32_t line = 0;    // from 1
  std::uint32_t column = 0;  // from 1, in the whole line even when `line_text` is a window
  std::string line_text;
  std::vector<TextSearchSpan> matches;  // by `start`, none overlapping or touching
  std::vector<std::string> before;
  std::vector<std::string> after;
};
REC_DECLARE(TextSearchHit)

}  // namespace wendro
