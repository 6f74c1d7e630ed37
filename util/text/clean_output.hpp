#pragma once
// Terminal output as plain text: escape sequences (operating-system commands and device
// control strings with their terminators, control sequences, two-character escapes) removed,
// carriage returns turned into line ends, and every other control character dropped except
// tabs and line feeds.

#include <string>
#include <string_view>

namespace wendro::text {

std::string clean_task_output(std::string_view s);

}  // namespace wendro::text
