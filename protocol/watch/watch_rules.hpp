#pragma once
// The watch API's rules for what it routes and how it shortens texts it shows.

#include <cstddef>
#include <string>
#include <string_view>

namespace wendro {

// 14 to 256 bytes under "/api/watch/v1/", printable ASCII without space, "#", "%", "?" or
// "\", and no empty, "." or ".." piece (so no trailing or doubled "/").
bool is_valid_watch_path(std::string_view path);

// At most `max_chars` characters: a longer text keeps its first max_chars - 3 and ends in "...".
std::string shorten_text(std::string_view text, std::size_t max_chars);

}  // namespace wendro
