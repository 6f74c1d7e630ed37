#pragma once
// The one UTF-8 decoder: what stands at the start of a text, read by the validity checks, the
// code point reader, the lossy conversion and the streaming decoder alike. Overlong forms,
// surrogates and values above U+10FFFF are invalid.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wendro::text {

struct Utf8Unit {
  enum class Kind : std::uint8_t {
    character,  // a whole character of `size` bytes
    cut,        // the start of a character that the text's end cuts short: the rest of the text
    invalid,    // the longest start of a sequence that cannot become a character, at least a byte
  };
  Kind kind;
  std::size_t size;
};

// The unit at the start of the non-empty text `s`. An invalid unit is what a decoder replaces
// by one U+FFFD (the maximal subpart), so "\xE2\x82x" holds one invalid unit before "x".
Utf8Unit next_utf8_unit(std::string_view s);

// Appends `s` to `out` with each invalid unit replaced by U+FFFD. With `stop_at_cut` a cut
// character at the end is left out and its offset returned (s.size() when there is none);
// without, it is replaced too.
std::size_t append_lossy_utf8(std::string& out, std::string_view s, bool stop_at_cut);

// Offset of the first byte that breaks UTF-8 (a cut character included), or npos when the
// whole text is valid.
std::size_t first_invalid_utf8(std::string_view s);

}  // namespace wendro::text
