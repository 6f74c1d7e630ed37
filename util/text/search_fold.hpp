#pragma once
// Folding text for search that ignores letter case and the accents of Latin letters, and the
// word spans that whole-word matching and highlighting use. A word is a maximal run of
// alphanumeric characters (Unicode alphabetic or numeric).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wendro::text {

// Unicode Alphabetic.
bool is_alphabetic(char32_t c);
// Unicode Alphabetic, or a number (decimal digit, letter number, other number).
bool is_alphanumeric(char32_t c);

// Appends the folded form of `c`: its lower-case mapping with combining diacritical marks
// (U+0300 to U+036F) left out and accented Latin letters and ligatures spelt in plain ASCII.
void fold_char(char32_t c, std::string& out);
// Every character folded; invalid sequences fold as U+FFFD.
std::string fold_text(std::string_view s);
// The same for text that must be valid UTF-8 without NUL bytes; none otherwise.
std::optional<std::string> fold_valid_text(std::string_view s);

// The [start, end) byte offsets of the words of `s`, in order.
std::vector<std::pair<std::size_t, std::size_t>> word_spans(std::string_view s);

}  // namespace wendro::text
