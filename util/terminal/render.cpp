/*
 * Turns emulator cells into ANSI text in two stages: logical lines are wrapped into rows of cells,
 * then each row becomes a string with style and link sequences only where something changes. For
 * the primary screen, lines stream one by one through both stages into a row collector, which has
 * to be finished before the cursor moves are appended to its last string. Mode restoration is a
 * separate path that reads the emulator's state and places the cursor last. Both paths share the
 * style and color encoding.
 */
#include "util/terminal/render.hpp"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "util/text/unicode.hpp"

namespace wendro::terminal {

namespace {

// One logical line's rows appended to `out` (at least one row); `cursor_cell`: the cursor's
// cell when it is on this line.
void reflow_line(const LogicalLine& line, std::size_t width, std::optional<std::size_t> cursor_cell, VisualRows& out) {
  std::size_t kept = line.size();
  while (kept > 0 && line[kept - 1].is_blank()) --kept;
  out.rows.emplace_back();
  if (kept == 0) {
    // A blank line still takes one row, and the cursor can sit anywhere on it: cell 5 is column 6,
    // held at the last column.
    if (cursor_cell) out.cursor = VisualCursor{out.rows.size() - 1, std::min(width, *cursor_cell + 1)};
    return;
  }
  std::size_t row_width = 0;
  for (std::size_t k = 0; k < kept; ++k) {
    const auto& cell = line[k];
    // The check for an empty row lets a cell wider than the whole width stand alone instead of
    // opening rows forever. At width 5, a wide cell after four columns gives 4 + 2 > 5 and wraps.
    if (!out.rows.back().empty() && row_width + cell.width > width) {
      out.rows.emplace_back();
      row_width = 0;
    }
    // Taken after the wrap decision, so a cursor on a cell that wraps lands on the new row.
    if (cursor_cell && *cursor_cell == k) out.cursor = VisualCursor{out.rows.size() - 1, row_width + 1};
    out.rows.back().push_back(cell);
    row_width += cell.width;
  }
  // The cursor is among the dropped blanks, each counted as one column: three narrow cells kept
  // and cursor cell 6 give column 3 + 3 + 1 = 7. It stops at the last column and does not wrap.
  if (cursor_cell && *cursor_cell >= kept)
    out.cursor = VisualCursor{out.rows.size() - 1, std::min(width, row_width + (*cursor_cell - kept) + 1)};
}

// The cells a line keeps (its trailing blanks dropped) when they fit in one row of `width`.
std::optional<std::size_t> fitting_cells(const LogicalLine& line, std::size_t width) {
  // This trimming and the wrap test below have to agree with `reflow_line`, or the shortcut in
  // `render_primary_screen` would give other rows than the reflow.
  std::size_t kept = line.size();
  while (kept > 0 && line[kept - 1].is_blank()) --kept;
  std::size_t row_width = 0;
  for (std::size_t k = 0; k < kept; ++k) {
    // The reflow starts a new row for a cell that does not fit after others.
    if (k > 0 && row_width + line[k].width > width) return std::nullopt;
    row_width += line[k].width;
  }
  // A blank line gives 0, not nullopt: it fits, as a row without cells.
  return kept;
}

// The cursor's column on such a line's one row, as `reflow_line` places it.
std::size_t single_row_cursor(const LogicalLine& line, std::size_t kept, std::size_t width, std::size_t cursor_cell) {
  std::size_t row_width = 0;
  // Widths are summed because a cell index is not a column: after one wide cell, cell 1 is at
  // column 3.
  for (std::size_t k = 0; k < kept && k < cursor_cell; ++k) row_width += line[k].width;
  if (cursor_cell < kept) return row_width + 1;
  return std::min(width, row_width + (cursor_cell - kept) + 1);
}

// Rendered rows, added one at a time: each but the last ends with "\r\n" (after a reset when it
// leaves a style open), trailing rows without cells are dropped, and the last row closes its
// style. Every row starts from the default style.
class RenderedRows {
 public:
  void add(std::span<const StyledCell> cells) {
    if (cells.empty()) {
      ++empty_rows_;  // written only once a row with cells follows
      return;
    }
    // Each held-back row gets its own string, so an index into the result stays a visual row
    // number: "a", an empty row and "b" become "a\r\n", "\r\n" and "b".
    for (; empty_rows_ > 0; --empty_rows_) {
      end_row();
      out_.emplace_back();
    }
    end_row();
    StyleState state;
    out_.push_back(render_row(cells, state));
    open_ = state.has_value();
  }
  std::vector<std::string> finish() && {
    if (open_) out_.back() += "\x1b[0m";
    return std::move(out_);
  }

 private:
  void end_row() {
    if (out_.empty()) return;
    if (open_) out_.back() += "\x1b[0m";
    out_.back() += "\r\n";
    open_ = false;
  }
  std::vector<std::string> out_;
  std::size_t empty_rows_ = 0;
  bool open_ = false;  // the last row ends in a style other than the default
};

}  // namespace

VisualRows reflow_lines(const std::vector<LogicalLine>& lines, std::uint16_t width_in,
                        const std::optional<LineCursor>& cursor) {
  const std::size_t width = std::max<std::size_t>(width_in, 1);
  VisualRows out;
  for (std::size_t li = 0; li < lines.size(); ++li) {
    std::optional<std::size_t> cell;
    if (cursor && cursor->line == li) cell = cursor->cell;
    reflow_line(lines[li], width, cell, out);
  }
  return out;
}

std::vector<std::string> sgr_color_params(const Color& color, bool foreground) {
  const int base = foreground ? 30 : 40;
  auto basic = [&](unsigned n) -> std::vector<std::string> {
    // The upper eight colors sit 60 above the lower ones: index 9 is 91 as foreground and 101 as
    // background.
    return {std::to_string(n < 8 ? base + static_cast<int>(n) : base + 60 + static_cast<int>(n - 8))};
  };
  switch (color.kind) {
    case Color::Kind::Named:
      if (color.index < 16) return basic(color.index);
      if (color.index < Color::kDefaultForeground) return basic(color.index - Color::kDimBlack);
      // No parameters leaves the default color, which the leading 0 in `sgr_for_style` has already
      // selected.
      return {};
    case Color::Kind::Rgb:
      return {foreground ? "38" : "48", "2", std::to_string(color.r), std::to_string(color.g), std::to_string(color.b)};
    case Color::Kind::Indexed:
      if (color.index < 16) return basic(color.index);
      return {foreground ? "38" : "48", "5", std::to_string(color.index)};
  }
  return {};
}

std::string sgr_for_style(const StyleState& state) {
  if (!state) return "\x1b[0m";
  const CellStyle& s = *state;
  // Starting from a reset makes the sequence independent of the style before it, so attributes
  // that ended need no codes of their own. Bold with foreground index 1 and a default background
  // gives "0;1;31".
  std::vector<std::string> p{"0"};
  if (s.attrs & kBold) p.emplace_back("1");
  if (s.attrs & kDim) p.emplace_back("2");
  if (s.attrs & kItalic) p.emplace_back("3");
  // Only one underline form is written, the plain one last, so a cell flagged both curly and plain
  // stays curly.
  if (s.attrs & kDoubleUnderline) {
    p.emplace_back("4:2");
  } else if (s.attrs & kCurlyUnderline) {
    p.emplace_back("4:3");
  } else if (s.attrs & kDottedUnderline) {
    p.emplace_back("4:4");
  } else if (s.attrs & kDashedUnderline) {
    p.emplace_back("4:5");
  } else if (s.attrs & kUnderline) {
    p.emplace_back("4");
  }
  if (s.attrs & kInverse) p.emplace_back("7");
  if (s.attrs & kHidden) p.emplace_back("8");
  if (s.attrs & kStrikethrough) p.emplace_back("9");
  for (auto& x : sgr_color_params(s.foreground, true)) p.push_back(std::move(x));
  for (auto& x : sgr_color_params(s.background, false)) p.push_back(std::move(x));
  // The colons keep the underline color a single parameter within the semicolon-joined list. A
  // named underline color writes nothing.
  if (s.ul_color && s.ul_color->kind == Color::Kind::Rgb) {
    p.push_back(fmt::format("58:2::{}:{}:{}", s.ul_color->r, s.ul_color->g, s.ul_color->b));
  } else if (s.ul_color && s.ul_color->kind == Color::Kind::Indexed) {
    p.push_back(fmt::format("58:5:{}", s.ul_color->index));
  }
  return fmt::format("\x1b[{}m", fmt::join(p, ";"));
}

namespace {

bool same_link(const std::shared_ptr<const Link>& a, const std::shared_ptr<const Link>& b) {
  // Separate link objects with equal id and target count as one link, so it is not reopened
  // between their cells.
  return a == b || (a && b && a->id == b->id && a->uri == b->uri);
}

bool same_style(const StyledCell& a, const StyledCell& b) {
  return a.foreground == b.foreground && a.background == b.background && a.attrs == b.attrs && a.ul_color == b.ul_color;
}

}  // namespace

// `state` is the style the client is in on entry and on return. The style may still be open at the
// end, and closing it is up to the caller.
std::string render_row(std::span<const StyledCell> cells, StyleState& state) {
  std::string out;
  out.reserve(cells.size());
  std::shared_ptr<const Link> open;
  const StyledCell* previous = nullptr;  // a cell styled as the one before needs no new style
  for (const auto& cell : cells) {
    // Going from one link straight to another needs no close, since the new opening sequence
    // replaces the old link.
    if (cell.link && !same_link(cell.link, open)) {
      out += cell.link->generated_id ? fmt::format("\x1b]8;;{}\x1b\\", cell.link->uri)
                                     : fmt::format("\x1b]8;id={};{}\x1b\\", cell.link->id, cell.link->uri);
      open = cell.link;
    } else if (!cell.link && open) {
      out += "\x1b]8;;\x1b\\";
      open.reset();
    }
    if (!previous || !same_style(*previous, cell)) {
      const CellStyle style = cell.style();
      // A default style becomes nullopt, so it is written as a plain reset and a row ending in it
      // counts as closed.
      const StyleState target = style.is_default() ? StyleState{} : StyleState{style};
      if (target != state) {
        out += sgr_for_style(target);
        state = target;
      }
    }
    previous = &cell;
    text::append_utf8(out, cell.ch);
    for (char32_t z : cell.combining) text::append_utf8(out, z);
  }
  if (open) out += "\x1b]8;;\x1b\\";
  return out;
}

std::vector<std::string> render_rows(const std::vector<std::vector<StyledCell>>& rows) {
  RenderedRows out;
  for (const auto& row : rows) out.add(row);
  return std::move(out).finish();
}

std::vector<std::string> render_primary_screen(const TerminalEmulator& term, std::uint16_t width_in) {
  // Line by line: a replay's scrollback (up to hundreds of thousands of lines) is never held
  // as cells all at once, only as the rendered text.
  const std::size_t width = std::max<std::size_t>(width_in, 1);
  const std::size_t cursor_at = cursor_line_index(term);
  RenderedRows rendered;
  VisualRows visual, line_rows;
  // `visual_rows` also counts empty rows the collector is still holding back, so the cursor's row
  // can lie past the last rendered string.
  std::size_t line = 0, visual_rows = 0;
  term.for_each_grid_row(
      [&](const std::vector<StyledCell>& cells) {
        std::optional<std::size_t> cursor_cell;
        if (line++ == cursor_at) cursor_cell = cursor_cell_index(term, cells);
        // A line that fits the width is one row of its own cells: rendered in place, as the
        // reflow would give it (most of a long scrollback), without copying its cells.
        if (auto fits = fitting_cells(cells, width)) {
          if (cursor_cell) visual.cursor = VisualCursor{visual_rows, single_row_cursor(cells, *fits, width, *cursor_cell)};
          ++visual_rows;
          rendered.add(std::span<const StyledCell>(cells.data(), *fits));
          return;
        }
        line_rows.rows.clear();
        // `reflow_line` sets the cursor but never clears it; a leftover one would be taken for a
        // later line's.
        line_rows.cursor.reset();
        reflow_line(cells, width, cursor_cell, line_rows);
        if (line_rows.cursor) visual.cursor = VisualCursor{visual_rows + line_rows.cursor->row, line_rows.cursor->column};
        visual_rows += line_rows.rows.size();
        for (const auto& row : line_rows.rows) rendered.add(row);
      },
      false);
  auto out = std::move(rendered).finish();
  if (out.empty() || !visual.cursor) return out;
  std::string& suffix = out.back();
  const std::size_t last = out.size() - 1;
  const std::size_t row = visual.cursor->row;
  std::size_t up = 0;
  if (row >= last) {
    // Brings back dropped empty rows down to the cursor: with the last string at 2 and the cursor
    // on row 5, three line breaks are added.
    for (std::size_t i = last; i < row; ++i) suffix += "\r\n";
  } else {
    up = last - row;
  }
  const std::size_t screen_lines = term.rows();
  const std::size_t cursor_line = term.cursor().line;
  const std::size_t below = screen_lines > cursor_line + 1 ? screen_lines - (cursor_line + 1) : 0;
  if (below > up) {
    for (std::size_t i = up; i < below; ++i) suffix += "\r\n";
    up = below;
  }
  // Skipped for 0 because terminals read a count of 0 as 1. The move ends in column 1, so the
  // column is set after it.
  if (up > 0) suffix += fmt::format("\x1b[{}F", up);
  suffix += fmt::format("\x1b[{}G", visual.cursor->column);
  if (!term.modes().show_cursor) suffix += "\x1b[?25l";
  return out;
}

std::optional<std::string> mode_restore_sequence(const TerminalEmulator& term) {
  const TerminalModes& m = term.modes();
  const ScrollRegion& region = term.region();
  std::string out;
  bool saved_written = false;
  // Comes first because the position is absolute: a region with origin mode on would shift it. A
  // saved cursor at home in the default style is left out.
  if (const auto& saved = term.saved_cursor();
      saved && (saved->line != 0 || saved->column != 0 || !saved->style.is_default())) {
    out += sgr_for_style(saved->style);
    // The literal is split because a hex escape takes in every hex digit after it, and the 7 would
    // become part of it.
    out += fmt::format("\x1b[{};{}H\x1b" "7", saved->line + 1, saved->column + 1);
    saved_written = true;
  }
  bool region_written = false;
  if (region.top != 0 || region.bottom != region.screen_lines) {
    // `bottom` is exclusive and 0-based, which equals the 1-based inclusive number: top 4 and
    // bottom 20 are written as 5;20.
    out += fmt::format("\x1b[{};{}r", region.top + 1, region.bottom);
    region_written = true;
  }
  if (m.app_cursor_keys) out += "\x1b[?1h";
  if (m.app_keypad) out += "\x1b=";
  if (m.origin) out += "\x1b[?6h";
  if (!m.auto_wrap) out += "\x1b[?7l";
  if (!m.show_cursor) out += "\x1b[?25l";
  const CursorStyle cs = term.cursor_style();
  // A steady block and a hidden shape write no style here. A hollow block is sent as a block, the
  // sequence having no hollow form.
  if (cs.shape != CursorShape::Hidden && (cs.blinking || cs.shape != CursorShape::Block)) {
    int n = 1;
    switch (cs.shape) {
      case CursorShape::Block: n = 1; break;
      case CursorShape::HollowBlock: n = cs.blinking ? 1 : 2; break;
      case CursorShape::Underline: n = cs.blinking ? 3 : 4; break;
      case CursorShape::Bar: n = cs.blinking ? 5 : 6; break;
      case CursorShape::Hidden: break;
    }
    out += fmt::format("\x1b[{} q", n);
  }
  if (m.insert) out += "\x1b[4h";
  if (m.newline) out += "\x1b[20h";
  if (m.focus_reporting) out += "\x1b[?1004h";
  // Only the widest tracking mode that is on is sent: all motion before drag before click.
  if (m.mouse_all_motion) {
    out += "\x1b[?1003h";
  } else if (m.mouse_drag) {
    out += "\x1b[?1002h";
  } else if (m.mouse_click) {
    out += "\x1b[?1000h";
  }
  if (m.mouse_sgr) {
    out += "\x1b[?1006h";
  } else if (m.mouse_utf8) {
    out += "\x1b[?1005h";
  }
  if (m.bracketed_paste) out += "\x1b[?2004h";
  const CellStyle pen = term.template_style();
  // Writing the saved cursor changed the client's pen, so the current one is sent again even when
  // it is the default.
  if (saved_written || !pen.is_default()) out += sgr_for_style(pen);
  if (saved_written || region_written || m.origin) {
    const ScreenCursor c = term.cursor();
    const int row = c.line + 1 - (m.origin ? region.top : 0);
    out += fmt::format("\x1b[{};{}H", row, c.column + 1);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace wendro::terminal
