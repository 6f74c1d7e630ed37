#pragma once
// The last lines of a file that may be large: read backwards from the end in 64 KiB windows,
// only as far back as the lines need and never more than a byte budget.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace wendro::platform {

// The last `count` lines, oldest first, from at most the last `budget` bytes. Invalid UTF-8
// becomes U+FFFD; a carriage return before a line feed is dropped; when the reading stopped
// before the start of the file, the first, possibly cut line is left out. A count of 0 opens
// nothing.
Result<std::vector<std::string>> tail_lines(const std::filesystem::path& path, std::size_t count, std::uint64_t budget);

}  // namespace wendro::platform
