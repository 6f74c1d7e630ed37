#pragma once
// UTF-8 checks shared by the TOML reader and writer.

#include <cstddef>
#include <string_view>

namespace wendro::toml {

// Offset of the first byte that breaks UTF-8 (overlong forms, surrogates and values above
// U+10FFFF included), or npos when the whole text is valid.
std::size_t first_invalid_utf8(std::string_view text);

}  // namespace wendro::toml
