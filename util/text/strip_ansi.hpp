#pragma once
// Removes terminal escape sequences (control sequences, operating-system commands and
// two-character escapes) from text; everything else stays byte for byte.

#include <string>
#include <string_view>

namespace wendro::text {

std::string strip_ansi(std::string_view s);

}  // namespace wendro::text
