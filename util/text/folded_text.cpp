/*
 * Folds a text one character at a time and records in the same pass which character each folded
 * byte came from and where that character starts in UTF-16.
 */
#include "util/text/folded_text.hpp"

#include "util/text/search_fold.hpp"
#include "util/text/unicode.hpp"

namespace wendro::text {

FoldedText fold_search_text(std::string_view text) {
  FoldedText out;
  // The byte length bounds the character count, and ordinary text folds to no more bytes.
  out.folded.reserve(text.size());
  out.byte_chars.reserve(text.size());
  out.char_kept.reserve(text.size());
  out.char_utf16.reserve(text.size() + 1);
  std::uint32_t index = 0, utf16 = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_code_point(text, pos).value_or(U'\uFFFD');
    out.char_utf16.push_back(utf16);
    const std::size_t before = out.folded.size();
    fold_char(c, out.folded);
    // A character is entered once per byte of its fold: "æ" folds to "ae" and its index goes in
    // twice, a combining accent folds to nothing and adds none.
    out.byte_chars.insert(out.byte_chars.end(), out.folded.size() - before, index);
    out.char_kept.push_back(out.folded.size() > before);
    utf16 += c < 0x10000 ? 1 : 2;
    ++index;
  }
  out.char_utf16.push_back(utf16);
  out.char_count = index;
  return out;
}

}  // namespace wendro::text
