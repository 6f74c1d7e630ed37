#pragma once
// Display text for a companion device: escape sequences, control and invisible characters
// removed, every kind of space made an ordinary one, the ends trimmed and the length cut to a
// limit with "...". Counts are characters, never bytes.

#include <cstddef>
#include <string>
#include <string_view>

#include "protocol/session/session_info.hpp"

namespace wendro::daemon::session_supervision {

struct CleanText {
  std::string text;
  bool changed = false;  // anything beyond tabs and line breaks becoming spaces
};

bool is_invisible_char(char32_t c);
CleanText clean_text(std::string_view text);
// `clean_text`, trimmed, then at most `max` characters: its first max - 3, end-trimmed, and
// "..."; `changed` also when the cut shortened it.
CleanText clean_text_truncated(std::string_view text, std::size_t max);

// The name, else the terminal title, else the working folder's last component, else "terminal".
std::string watch_session_title(const SessionInfo& info);

}  // namespace wendro::daemon::session_supervision
