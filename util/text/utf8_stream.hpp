#pragma once
// Turning a byte stream into text chunk by chunk: a multi-byte character split between two
// chunks waits in a carry buffer for its rest, while each invalid sequence becomes one U+FFFD
// at once (see utf8.hpp).

#include <string>
#include <string_view>

namespace wendro::text {

// Appends `bytes` to `carry` and returns what can be decoded now; an incomplete (but so far
// valid) sequence at the end stays in `carry`.
std::string decode_utf8_chunk(std::string& carry, std::string_view bytes);

// Decodes all of `carry` (an incomplete character at its end becomes one U+FFFD) and empties it.
std::string flush_utf8_carry(std::string& carry);

}  // namespace wendro::text
