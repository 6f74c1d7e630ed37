#pragma once
// Display text for a companion device: escape sequences, control and invisible characters
// removed, every kind of space made an ordinary one, the ends trimmed and the length cut to a
// limit with "...". Counts are characters, never bytes.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "protocol/session/info.hpp"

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

// `relative` joined onto `base` as paths join, as text (bytes that are not UTF-8 shown as
// U+FFFD): the path field of log lines about files inside agent workspaces.
std::string joined_path_text(const std::filesystem::path& base, const std::filesystem::path& relative);

// The name, else the terminal title, else the working folder's last component, else "terminal".
std::string watch_session_title(const SessionInfo& info);

}  // namespace wendro::daemon::session_supervision
