#include "util/terminal/emulator.hpp"

#include <algorithm>

#include "util/terminal/screen_grid.hpp"
#include "util/terminal/terminal_state.hpp"
#include "util/text/unicode.hpp"

namespace wendro::terminal {
namespace {

Color to_color(const PenColor& c, bool foreground) {
  switch (c.kind) {
    case PenColor::Indexed: return Color::indexed(c.v0);
    case PenColor::Rgb: return Color::rgb(c.v0, c.v1, c.v2);
    default: return Color::named(foreground ? Color::kDefaultForeground : Color::kDefaultBackground);
  }
}

bool is_blank(const Cell& c) { return c.ch == 0 && c.pen().is_default(); }

// The cells of one grid row; the spacer half of a wide character is left out. A scrollback
// row is read without its trailing blank cells and then filled with blank cells to `width`
// columns.
void append_cells(const ScreenGrid& grid, const Row& row, bool scrollback, std::size_t width,
                  std::vector<StyledCell>& out) {
  std::size_t end = row.width();
  if (scrollback) {
    end = row.used;
    while (end > 0 && is_blank(row.cells[end - 1])) --end;
  }
  std::size_t columns = 0;
  for (std::size_t col = 0; col < end; ++col) {
    const Cell c = row.at(col);
    if (c.ch == kWideSpacer) continue;
    StyledCell& cell = out.emplace_back();
    cell.ch = c.ch == 0 ? U' ' : c.ch;
    if (c.extra != 0) {
      const auto& extra = grid.extra(c.extra);
      if (c.ch != 0) cell.combining.assign(extra.marks.begin(), extra.marks.end());
      cell.link = extra.link;
    }
    cell.width = col + 1 < row.width() && row.at(col + 1).ch == kWideSpacer ? 2 : 1;
    cell.foreground = to_color(c.fg, true);
    cell.background = to_color(c.bg, false);
    cell.attrs = c.attrs;
    columns += cell.width;
  }
  if (scrollback)
    for (; columns < width; ++columns) out.emplace_back();
}

}  // namespace

struct TerminalEmulator::Impl {
  Impl(std::uint16_t columns, std::uint16_t rows, std::size_t scrollback) : state(columns, rows, scrollback) {}
  TerminalState state;
};

TerminalEmulator::TerminalEmulator(std::uint16_t columns, std::uint16_t rows, std::size_t scrollback_lines)
    : impl_(std::make_unique<Impl>(columns, rows, scrollback_lines)) {}
TerminalEmulator::~TerminalEmulator() = default;
TerminalEmulator::TerminalEmulator(TerminalEmulator&&) noexcept = default;
TerminalEmulator& TerminalEmulator::operator=(TerminalEmulator&&) noexcept = default;

void TerminalEmulator::feed(std::string_view bytes) { impl_->state.feed(bytes); }

void TerminalEmulator::resize(std::uint16_t columns, std::uint16_t rows) {
  columns = std::max<std::uint16_t>(columns, 1);
  rows = std::max<std::uint16_t>(rows, 1);
  if (columns == this->columns() && rows == this->rows()) return;
  impl_->state.resize(columns, rows);
}

std::uint16_t TerminalEmulator::columns() const { return impl_->state.grid().columns(); }
std::uint16_t TerminalEmulator::rows() const { return impl_->state.grid().rows(); }
std::size_t TerminalEmulator::scrollback_size() const {
  const auto& grid = impl_->state.grid();
  return grid.alternate() ? 0 : grid.scrollback_size();
}

std::vector<StyledCell> TerminalEmulator::screen_row(std::uint16_t row) const {
  const auto& grid = impl_->state.grid();
  std::vector<StyledCell> out;
  out.reserve(grid.columns());
  append_cells(grid, grid.row(row), false, grid.columns(), out);
  return out;
}

bool TerminalEmulator::ends_in_wide_spacer(std::uint16_t row) const {
  const auto& grid = impl_->state.grid();
  return grid.columns() >= 2 && grid.row(row).at(grid.columns() - 1u).ch == kWideSpacer;
}

void TerminalEmulator::for_each_grid_row(const std::function<void(const std::vector<StyledCell>&)>& visit,
                                         bool pad_scrollback) const {
  const auto& grid = impl_->state.grid();
  // One buffer for every row: its cells are visited, then replaced by the next row's.
  std::vector<StyledCell> cells;
  cells.reserve(grid.columns());
  // The alternate screen has no scrollback of its own.
  if (!grid.alternate()) {
    for (std::size_t i = 0; i < grid.scrollback_size(); ++i) {
      cells.clear();
      append_cells(grid, grid.scrollback_row(i), true, pad_scrollback ? grid.columns() : 0, cells);
      visit(cells);
    }
  }
  for (int r = 0; r < grid.rows(); ++r) {
    cells.clear();
    append_cells(grid, grid.row(r), false, grid.columns(), cells);
    visit(cells);
  }
}

std::vector<std::vector<StyledCell>> TerminalEmulator::grid_rows() const {
  std::vector<std::vector<StyledCell>> out;
  out.reserve(scrollback_size() + rows());
  for_each_grid_row([&](const std::vector<StyledCell>& cells) { out.push_back(cells); });
  return out;
}

ScreenCursor TerminalEmulator::cursor() const {
  const CursorPos pos = impl_->state.cursor();
  // With a wrap pending the cursor sits on the last column (the state keeps it on the first
  // column of a wide character there).
  const int column = wrap_pending() ? columns() - 1 : pos.col;
  return {static_cast<std::uint16_t>(pos.row), static_cast<std::uint16_t>(column)};
}

CellStyle TerminalEmulator::template_style() const { return impl_->state.pen_style(); }
bool TerminalEmulator::wrap_pending() const { return impl_->state.wrap_pending(); }
const std::optional<SavedCursor>& TerminalEmulator::saved_cursor() const { return impl_->state.saved_cursor(); }
const TerminalModes& TerminalEmulator::modes() const { return impl_->state.modes(); }
CursorStyle TerminalEmulator::cursor_style() const { return modes().cursor_style.value_or(CursorStyle{}); }
const ScrollRegion& TerminalEmulator::region() const { return impl_->state.region(); }
const std::string& TerminalEmulator::title() const { return impl_->state.title(); }
bool TerminalEmulator::alternate_screen_active() const { return impl_->state.grid().alternate(); }
void TerminalEmulator::leave_alternate_screen() { impl_->state.leave_alternate_screen(); }

std::size_t cursor_line_index(const TerminalEmulator& term) { return term.scrollback_size() + term.cursor().line; }

std::size_t cursor_cell_index(const TerminalEmulator& term, const std::vector<StyledCell>& cells) {
  // The number of cells that start left of the cursor's column.
  const std::size_t target = term.cursor().column;
  std::size_t cell = 0, column = 0;
  while (cell < cells.size() && column < target) column += cells[cell++].width;
  return cell;
}

LogicalLines grid_logical_lines(const TerminalEmulator& term) {
  // Every grid row is one logical line: snapshots show rows as the program's terminal had them.
  LogicalLines out;
  out.lines = term.grid_rows();
  const std::size_t line = cursor_line_index(term);
  out.cursor = LineCursor{line, cursor_cell_index(term, out.lines[line])};
  return out;
}

namespace {

// Without trailing Unicode white space; leading white space is part of the line.
std::string trim_end(std::string text) {
  std::size_t end = 0, pos = 0;
  while (pos < text.size()) {
    const auto cp = text::next_code_point(text, pos);
    if (!cp || !text::is_unicode_space(*cp)) end = pos;
  }
  text.resize(end);
  return text;
}

std::string cells_text(const std::vector<StyledCell>& cells, bool with_combining) {
  std::string out;
  for (const auto& c : cells) {
    text::append_utf8(out, c.ch);
    if (with_combining)
      for (char32_t z : c.combining) text::append_utf8(out, z);
  }
  return trim_end(std::move(out));
}

}  // namespace

std::vector<std::string> screen_text_lines(const TerminalEmulator& term) {
  std::vector<std::string> out;
  term.for_each_grid_row([&](const std::vector<StyledCell>& line) { out.push_back(cells_text(line, true)); });
  return out;
}

std::vector<std::string> visible_row_texts(const TerminalEmulator& term) {
  std::vector<std::string> out;
  for (std::uint16_t r = 0; r < term.rows(); ++r) out.push_back(cells_text(term.screen_row(r), false));
  return out;
}

}  // namespace wendro::terminal
