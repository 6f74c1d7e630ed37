#pragma once
// The JSON reader as it stood before the reader was reworked for speed, kept as the reference
// that the differential test holds the library's reader to. It reports what it reads as a
// dump (value_dump.hpp) rather than a tree, so it does not depend on how trees are stored.

#include <expected>
#include <string>
#include <string_view>

#include "util/json/parser.hpp"

namespace wendro::json::testing {

// The dump of the whole text as one document, or the error the reader stops with.
std::expected<std::string, SyntaxError> reference_read(std::string_view text);

}  // namespace wendro::json::testing
