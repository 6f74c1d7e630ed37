#pragma once
// Small UTF-8 helpers: code point decoding, Unicode white space (the White_Space property)
// and trimming by it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wendro::text {

// Decodes the code point at `pos` and advances past it; none (and `pos` past one byte) for an
// invalid sequence.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& pos);
bool is_valid_utf8(std::string_view s);
bool is_unicode_space(char32_t c);
// Removes Unicode white space from both ends (invalid sequences are not white space).
std::string_view trim_unicode_space(std::string_view s);
// The text with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);
// Number of code points of valid UTF-8 text.
std::size_t count_code_points(std::string_view s);

}  // namespace wendro::text
