#pragma once
// A range of a terminal's visible lines as plain text: what the prompt and idle checks read of
// a screen. A double-width character appears once; trailing white space is removed and leading
// white space kept, so a blank line is an empty text.

#include <cstdint>
#include <string>
#include <vector>

#include "util/terminal/emulator.hpp"

namespace wendro::daemon::shell_commands {

// Lines [first, last) of the visible screen, line 0 at the top; a range beyond the screen is a
// defect of the caller.
std::vector<std::string> screen_lines(const terminal::TerminalEmulator& term, std::uint16_t first, std::uint16_t last);

}  // namespace wendro::daemon::shell_commands
