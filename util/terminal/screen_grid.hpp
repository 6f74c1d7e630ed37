#pragma once
// The emulator's cell storage: the primary screen with its scrollback in one sequence of rows
// (a line that scrolls off the top simply stays where it is and counts as scrollback), and the
// alternate screen. Scrolling moves rows, never cells. Cells are small plain values; the rare
// combining marks and links live in a table the cells point into.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/terminal/cell.hpp"

namespace wendro::terminal {

// A colour as the output set it: the default, a palette index, or RGB.
struct PenColor {
  enum Kind : std::uint8_t { Default, Indexed, Rgb };
  std::uint8_t kind = Default;
  std::uint8_t v0 = 0, v1 = 0, v2 = 0;  // the index, or red, green and blue
  friend bool operator==(const PenColor&, const PenColor&) = default;
};

// What printed and erased cells receive.
struct Pen {
  PenColor fg, bg;
  std::uint16_t attrs = 0;  // the Attr flags of cell.hpp
  bool is_default() const { return *this == Pen{}; }
  friend bool operator==(const Pen&, const Pen&) = default;
};

// Marks the second column of a wide character.
inline constexpr char32_t kWideSpacer = 0xFFFFFFFF;

struct Cell {
  char32_t ch = 0;  // 0: nothing written (shown as a space)
  PenColor fg, bg;
  std::uint16_t attrs = 0;
  std::uint16_t extra = 0;  // 0, or the index of the cell's zero-width code points and link
  Pen pen() const { return {fg, bg, attrs}; }
};

struct Row {
  // At least `used` cells are real; the cells from `used` on read as empty cells of the
  // default pen whatever they hold, so that clearing a row rarely writes a cell.
  std::vector<Cell> cells;
  std::uint16_t used = 0;

  std::size_t width() const { return cells.size(); }
  Cell at(std::size_t col) const { return col < used ? cells[col] : Cell{}; }
  // Makes the cells before `col` real.
  void materialize(std::size_t col);
  // Every cell empty with `pen`.
  void clear(const Pen& pen);
  void set_width(std::size_t width, const Pen& pen);
};

class ScreenGrid {
 public:
  ScreenGrid(std::uint16_t columns, std::uint16_t rows, std::size_t scrollback_max);

  std::uint16_t columns() const { return cols_; }
  std::uint16_t rows() const { return rows_; }
  bool alternate() const { return alt_; }
  // Switching to the alternate screen leaves its contents as they are; the caller erases.
  void set_alternate(bool on) { alt_ = on; }

  Row& row(int r) { return alt_ ? alt_rows_[static_cast<std::size_t>(r)] : lines_[first_screen_line() + r]; }
  const Row& row(int r) const {
    return alt_ ? alt_rows_[static_cast<std::size_t>(r)] : lines_[first_screen_line() + r];
  }
  std::size_t scrollback_size() const { return lines_.size() - rows_; }
  const Row& scrollback_row(std::size_t i) const { return lines_[i]; }

  // Rows [top, bottom) of the active screen move up by `n` rows (down for a negative `n`);
  // the rows that come free are cleared with `pen`. Rows leaving the top of the primary
  // screen become scrollback. Moving by the region's height or more only clears it.
  void scroll_rows(int top, int bottom, int n, const Pen& pen);
  // The cells [left, right) of screen row `r` move left by `n` (right for a negative `n`).
  void scroll_cells(int r, int left, int right, int n, const Pen& pen);
  void erase(int r, int left, int right, const Pen& pen);
  // Writes a character at (r, col) with its spacer when it is wide.
  void put(int r, int col, char32_t ch, std::uint16_t extra, int width, const Pen& pen);

  // New dimensions. Rows cut off the bottom of the primary screen below the cursor's row that
  // hold text go to the scrollback first, and rows added are taken back from it. Returns how
  // far the cursor's row moved.
  int resize(std::uint16_t columns, std::uint16_t rows, int cursor_row, const Pen& pen);

  // What a cell carries besides its character and pen.
  struct Extra {
    std::u32string marks;  // zero-width code points
    std::shared_ptr<const Link> link;
  };
  // The index of `marks` with `link` (0 for neither); each pair is kept once.
  std::uint16_t intern_extra(const std::u32string& marks, const std::shared_ptr<const Link>& link);
  const Extra& extra(std::uint16_t index) const { return extras_[index]; }

 private:
  std::size_t first_screen_line() const { return lines_.size() - rows_; }
  // A row for the bottom of the primary screen, of no set width: the oldest scrollback line's
  // storage once the scrollback is full.
  Row take_row();
  bool row_is_empty(const Row& row) const;
  // A row that becomes scrollback keeps a copy of the cells it uses and hands its storage to
  // `heir`, the row that comes in at the bottom.
  static void compact(Row& row, Row& heir);

  std::uint16_t cols_, rows_;
  std::size_t scrollback_max_;
  bool alt_ = false;
  std::deque<Row> lines_;  // scrollback, oldest first, then the primary screen
  std::vector<Row> alt_rows_;
  std::vector<Extra> extras_{Extra{}};
  std::map<std::pair<std::u32string, const Link*>, std::uint16_t> extra_index_;
};

}  // namespace wendro::terminal
