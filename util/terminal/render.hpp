#pragma once
// Writing what the emulator shows back out as ANSI text for a client's terminal: logical lines
// re-wrapped to a width, rows with their styles and links, the primary screen with the cursor
// in place, and the sequences that put a fresh terminal into the emulator's modes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/terminal/cell.hpp"
#include "util/terminal/emulator.hpp"

namespace wendro::terminal {

// Either Reset (nullopt: the client is known to be in the default style) or one style.
using StyleState = std::optional<CellStyle>;

struct VisualCursor {
  std::size_t row = 0;
  std::size_t column = 1;  // 1-based
};

struct VisualRows {
  std::vector<std::vector<StyledCell>> rows;
  std::optional<VisualCursor> cursor;
};

// Width 0 counts as 1. Trailing blank cells are dropped; a wide cell never straddles two rows.
VisualRows reflow_lines(const std::vector<LogicalLine>& lines, std::uint16_t width,
                        const std::optional<LineCursor>& cursor);
// Updates `state`; closes an open link at the end of the row.
std::string render_row(std::span<const StyledCell> cells, StyleState& state);
inline std::string render_row(const std::vector<StyledCell>& cells, StyleState& state) {
  return render_row(std::span<const StyledCell>(cells), state);
}
// One text per row kept (trailing rows without cells are dropped).
std::vector<std::string> render_rows(const std::vector<std::vector<StyledCell>>& rows);
std::string sgr_for_style(const StyleState& style);
std::vector<std::string> sgr_color_params(const Color& color, bool foreground);
// Scrollback and screen re-wrapped at `width`, the last element ending with the cursor's place.
std::vector<std::string> render_primary_screen(const TerminalEmulator& term, std::uint16_t width);
// Only what differs from a terminal's power-on state; none when nothing does.
std::optional<std::string> mode_restore_sequence(const TerminalEmulator& term);

}  // namespace wendro::terminal
