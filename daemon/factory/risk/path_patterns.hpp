#pragma once
// Path patterns of the protected paths and the risk rules: "*" and "?" within one segment,
// "**" as a whole segment for any number of segments; a pattern without "/" matches the file
// name alone. Case-sensitive.

#include <string_view>

namespace wendro::factory {

bool glob_match(std::string_view pattern, std::string_view path);

}  // namespace wendro::factory
