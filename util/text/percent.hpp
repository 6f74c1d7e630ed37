#pragma once
// Percent-encoding of URL parts: the unreserved bytes stand for themselves, every other byte is
// "%" and two upper-case hex digits; decoding takes either case.

#include <optional>
#include <string>
#include <string_view>

namespace wendro::text {

// A-Z, a-z, 0-9, "-", ".", "_" and "~" as they are, every other byte escaped.
std::string percent_encode(std::string_view s);

enum class Plus : bool { kept, space };

// "%" and two hex digits become that byte; "+" stays or becomes a space (query values). None
// for a "%" without two hex digits after it, or a result that is not UTF-8.
std::optional<std::string> percent_decode(std::string_view s, Plus plus = Plus::kept);

}  // namespace wendro::text
