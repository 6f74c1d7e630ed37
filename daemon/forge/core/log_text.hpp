#pragma once
// Preparing a CI job's log for reading: the timestamp GitHub and Azure DevOps put before each
// line removed, and only the end of a long log kept.

#include <cstddef>
#include <string>
#include <string_view>

namespace wendro::forge {

std::string strip_log_timestamps(std::string_view text);

struct LogTail {
  std::string text;
  bool cut = false;
};
// At most the last `max` bytes, starting on a character, and on a whole line when a line
// break comes within the first 512 bytes kept.
LogTail tail_log_text(std::string_view text, std::size_t max);

}  // namespace wendro::forge
