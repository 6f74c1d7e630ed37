#pragma once
// The small text forms every reader of an agent's answer shares: its lines, one-line texts,
// clipping by characters, titles compared as people read them, and fenced JSON blocks.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::factory {

// Split at line feeds, a carriage return before one dropped.
std::vector<std::string_view> answer_lines(std::string_view text);

// Unicode white space runs collapsed to one space, both ends dropped.
std::string one_line(std::string_view text);
// At most `n` characters; a longer text keeps its first n, trailing white space removed, and "...".
std::string clip_text(std::string_view text, std::size_t n);
// Equal as one-line, lower-cased texts.
bool same_title(std::string_view a, std::string_view b);

// The text of the last "```json" block that is closed by "```", trimmed; none without one.
std::optional<std::string_view> json_block(std::string_view answer);

}  // namespace wendro::factory
