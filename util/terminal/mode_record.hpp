#pragma once
// What the output's mode, cursor style and scroll region sequences leave for callers to read
// back (the modes a fresh terminal has to be put into, the region as the output set it).

#include <vector>

#include "util/terminal/cell.hpp"

namespace wendro::terminal {

// What recording a mode asks of the caller besides the mode flags.
enum class ModeEffect { None, ResetRegion, SaveCursor };

// A mode set (`on`) or reset by CSI h or l; `private_mode` for the "?" marker.
ModeEffect record_mode(TerminalModes& modes, unsigned mode, bool on, bool private_mode);
// CSI Ps SP q; 0 forgets the application's style.
void record_cursor_style(TerminalModes& modes, unsigned param);
// CSI top;bottom r with its parameters (a missing one as 0); a region that is not one top to
// bottom leaves `region` as it was.
void record_region(ScrollRegion& region, const std::vector<unsigned>& params);

}  // namespace wendro::terminal
