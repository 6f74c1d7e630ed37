#pragma once
// Text from the forge, logs and people put into a message to an agent: always inside a fence
// longer than any run of backticks in it, and clipped in the middle when it is long; and texts
// quoted as words of a shell command line.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::factory {

inline constexpr std::size_t kQuoteKeepChars = 12000;

// The text trimmed; past 12000 characters its first 3000 and last 9000 around a note.
std::string clip_middle(std::string_view text);

struct Clipped {
  std::string text;
  std::size_t left_out = 0;
};
// The first `n` characters and how many were left out.
Clipped clip_chars(std::string_view text, std::size_t n);

// "\r\n" as "\n", surrounding white space trimmed.
std::string normalize_text(std::string_view text);

// The last `bytes` bytes of a text, the start moved on to the next character boundary.
std::string_view text_tail(std::string_view text, std::size_t bytes);

// One line of a program's output added to a log: terminal escape sequences removed (CSI to its
// final byte, OSC to its BEL or ESC "\", any other ESC with the byte after it), invalid UTF-8
// replaced, then a line break.
void append_log_line(std::string& log, std::string_view line);

// A fenced "text" block holding `clip_middle` of the text.
std::string quote_block(std::string_view text);

// The same block for a stage's detail text.
inline std::string fenced_detail(std::string_view text) { return quote_block(text); }

// Trimmed, clipped to `n` characters and quoted, with a note of what was left out.
std::string quote_clipped(std::string_view text, std::size_t n);

// A text as one word of a POSIX shell command line: in single quotes, each "'" written "'\''".
std::string shell_quote(std::string_view text);
// Each text quoted so, joined by single spaces.
std::string shell_quote_all(const std::vector<std::string>& texts);

}  // namespace wendro::factory
