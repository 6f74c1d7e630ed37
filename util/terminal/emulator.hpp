#pragma once
// A VT terminal emulator with a screen model and scrollback. The escape-sequence parser is the
// emulator library's (which no header of ours includes); the state and the screen are ours.
// The caller owns the value; nothing here blocks or locks.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/terminal/cell.hpp"

namespace wendro::terminal {

struct ScreenCursor {
  std::uint16_t line = 0;  // screen line, 0-based
  std::uint16_t column = 0;
};

class TerminalEmulator {
 public:
  // Columns and rows of 0 count as 1.
  TerminalEmulator(std::uint16_t columns, std::uint16_t rows, std::size_t scrollback_lines);
  ~TerminalEmulator();
  TerminalEmulator(TerminalEmulator&&) noexcept;
  TerminalEmulator& operator=(TerminalEmulator&&) noexcept;

  // A character split between two calls is joined.
  void feed(std::string_view bytes);
  // 0 counts as 1; a different size resets the scroll region to the whole screen.
  void resize(std::uint16_t columns, std::uint16_t rows);

  std::uint16_t columns() const;
  std::uint16_t rows() const;
  std::size_t scrollback_size() const;

  // Every grid line from the oldest scrollback line to the last screen line, as cells (the
  // second column of a wide character is left out). The last line of the scrollback comes
  // before the first screen line.
  std::vector<std::vector<StyledCell>> grid_rows() const;
  // The same lines handed to `visit` one at a time (the cells are valid during the call only),
  // so that a long scrollback is never held as cells all at once. Unpadded, a scrollback line
  // ends at its last cell that is not blank, for a caller that drops trailing blanks anyway.
  void for_each_grid_row(const std::function<void(const std::vector<StyledCell>&)>& visit,
                         bool pad_scrollback = true) const;
  // One screen row, 0-based.
  std::vector<StyledCell> screen_row(std::uint16_t row) const;
  // Whether the cell at the last column of `row` is the second half of a wide character.
  bool ends_in_wide_spacer(std::uint16_t row) const;

  ScreenCursor cursor() const;
  // The style newly printed text receives.
  CellStyle template_style() const;
  // The cursor sits past the last column: the next printed character wraps first.
  bool wrap_pending() const;
  const std::optional<SavedCursor>& saved_cursor() const;
  const TerminalModes& modes() const;
  CursorStyle cursor_style() const;  // the application's, else the default steady block
  const ScrollRegion& region() const;

  const std::string& title() const;
  bool alternate_screen_active() const;
  void leave_alternate_screen();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The operations the rest of the program uses by name.
inline TerminalEmulator new_terminal_emulator(std::uint16_t columns, std::uint16_t rows, std::size_t scrollback) {
  return TerminalEmulator(columns, rows, scrollback);
}
inline void feed_terminal(TerminalEmulator& term, std::string_view bytes) { term.feed(bytes); }
inline void resize_terminal(TerminalEmulator& term, std::uint16_t columns, std::uint16_t rows) {
  term.resize(columns, rows);
}
// The grid as logical lines with the cursor located in them.
LogicalLines grid_logical_lines(const TerminalEmulator& term);
// The cursor's place in the logical lines of `grid_logical_lines`: its line is the scrollback's
// length plus its screen line; `cells` is that line.
std::size_t cursor_line_index(const TerminalEmulator& term);
std::size_t cursor_cell_index(const TerminalEmulator& term, const std::vector<StyledCell>& cells);
// One plain text per logical line, trailing white space removed.
std::vector<std::string> screen_text_lines(const TerminalEmulator& term);
// One plain text per screen row, top to bottom, without zero-width code points; no scrollback.
std::vector<std::string> visible_row_texts(const TerminalEmulator& term);

}  // namespace wendro::terminal
