#pragma once
// Full Unicode case mapping (ICU, root locale): one character may become several ("İ" lower-
// cases to "i" and a combining dot). For names that users sort and filter; protocol texts use
// the ASCII helpers of ascii.hpp.

#include <string>
#include <string_view>

namespace wendro::text {

// The lower-case form of UTF-8 text by the full Unicode mapping; ill-formed sequences are kept
// as they are.
std::string unicode_lower(std::string_view s);

}  // namespace wendro::text
