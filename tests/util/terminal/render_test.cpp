/*
 * Pins the exact bytes the renderer writes for colours, styles, links, reflowed lines, whole
 * screens and restored modes. The earlier tests build their cells by hand with cell and text,
 * while the later ones run bytes through a real emulator with fed and render what it holds. Most
 * are tables of input and expected output, and where a case has a name a failure prints it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "util/terminal/render.hpp"

namespace wendro::terminal {
namespace {

using Texts = std::vector<std::string>;

// Width, background, link and combining characters keep StyledCell's defaults, so a test that
// needs a wide cell sets its width itself.
StyledCell cell(char32_t ch, std::uint16_t attrs = 0, Color fg = Color::named(Color::kDefaultForeground)) {
  StyledCell c;
  c.ch = ch;
  c.attrs = attrs;
  c.foreground = fg;
  return c;
}
// One cell for each code point; trailing spaces become real cells, which the reflow cases rely on.
LogicalLine text(std::u32string_view s) {
  LogicalLine line;
  for (char32_t ch : s) line.push_back(cell(ch));
  return line;
}

TEST(Render, ColourParameters) {
  // Colours 0 to 7 count from 30 or 40, and 8 to 15 from 90 or 100: named 9 as a background is 100
  // + 1 = 101, and indexed 15 as a foreground is 90 + 7 = 97. Index 16 needs the long form. A dim
  // colour writes the code of its normal one, and the default foreground and the cursor colour
  // write nothing.
  struct Case {
    Color color;
    bool fg;
    Texts params;
  } cases[] = {
      {Color::named(1), true, {"31"}},
      {Color::named(9), false, {"101"}},
      {Color::named(Color::kDimBlack + 3), true, {"33"}},
      {Color::named(Color::kDefaultForeground), true, {}},
      {Color::named(Color::kCursor), false, {}},
      {Color::rgb(1, 2, 3), false, {"48", "2", "1", "2", "3"}},
      {Color::indexed(7), false, {"47"}},
      {Color::indexed(15), true, {"97"}},
      {Color::indexed(16), true, {"38", "5", "16"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sgr_color_params(c.color, c.fg), c.params);
}

TEST(Render, StyleSequences) {
  EXPECT_EQ(sgr_for_style(std::nullopt), "\x1b[0m");
  CellStyle s;
  // Single and curly underline are both set, but only the curly "4:3" may appear. The leading 0 in
  // the result makes the sequence independent of the style before it.
  s.attrs = kBold | kDim | kItalic | kUnderline | kCurlyUnderline | kInverse | kHidden | kStrikethrough;
  s.foreground = Color::named(1);
  s.background = Color::rgb(4, 5, 6);
  s.ul_color = Color::rgb(7, 8, 9);
  EXPECT_EQ(sgr_for_style(s), "\x1b[0;1;2;3;4:3;7;8;9;31;48;2;4;5;6;58:2::7:8:9m");
  s = {};
  // Double wins over single in the same way, and an indexed underline colour takes the short
  // "58:5:5" form.
  s.attrs = kUnderline | kDoubleUnderline;
  s.ul_color = Color::indexed(5);
  EXPECT_EQ(sgr_for_style(s), "\x1b[0;4:2;58:5:5m");
  s.ul_color = Color::named(2);  // a named underline colour writes nothing
  EXPECT_EQ(sgr_for_style(s), "\x1b[0;4:2m");
}

TEST(Render, RowsWithStyles) {
  std::vector<std::vector<StyledCell>> rows{{cell(U'a', kBold, Color::named(1)), cell(U'b')}};
  // The plain second cell needs a reset before it, or "b" would come out bold and red.
  EXPECT_EQ(render_rows(rows), (Texts{"\x1b[0;1;31ma\x1b[0mb"}));
  // A styled row before another row is reset before the line break; a styled last row ends reset.
  rows = {{cell(U'x', kBold)}, {cell(U'y', kBold)}};
  EXPECT_EQ(render_rows(rows), (Texts{"\x1b[0;1mx\x1b[0m\r\n", "\x1b[0;1my\x1b[0m"}));
  rows = {{cell(U'x')}, {}, {}};
  // Empty rows at the end vanish together with the line break that would lead to them.
  EXPECT_EQ(render_rows(rows), (Texts{"x"}));
  EXPECT_TRUE(render_rows({{}, {}}).empty());
}

TEST(Render, Links) {
  auto one = std::make_shared<const Link>(Link{"", "http://a", true});
  auto two = std::make_shared<const Link>(Link{"k", "http://b", false});
  std::vector<StyledCell> row{cell(U'a'), cell(U'b'), cell(U'c'), cell(U'd')};
  // Neighbouring cells share one link, which must be opened once for both.
  row[0].link = one;
  row[1].link = one;
  row[2].link = two;
  StyleState state;
  // Going from one link to another opens the second without closing the first; a close is written
  // before the unlinked "d".
  EXPECT_EQ(render_row(row, state), "\x1b]8;;http://a\x1b\\ab\x1b]8;id=k;http://b\x1b\\c\x1b]8;;\x1b\\d");
  row.pop_back();
  state.reset();
  // A row that ends inside a link closes it, so the link cannot run on into whatever is written
  // next.
  EXPECT_EQ(render_row(row, state), "\x1b]8;;http://a\x1b\\ab\x1b]8;id=k;http://b\x1b\\c\x1b]8;;\x1b\\");
}

TEST(Render, Reflow) {
  StyledCell wide = cell(U'\u4e2d');
  wide.width = 2;
  // The cursor goes in as a line and a zero-based cell offset and comes out as a zero-based row
  // and a one-based column. For "abcde" at width 2, offset 4 is row 4 / 2 = 2 and column 4 % 2 + 1
  // = 1. Offset 7 in the blanks after "abc" at width 4 stays on row 0, in column 4.
  struct Case {
    const char* name;
    std::vector<LogicalLine> lines;
    std::uint16_t width;
    std::optional<LineCursor> cursor;
    std::vector<std::size_t> row_sizes;
    std::optional<std::pair<std::size_t, std::size_t>> visual;
  } cases[] = {
      {"trailing blanks dropped", {text(U"ab  ")}, 10, LineCursor{0, 1}, {2}, {{0, 2}}},
      {"blank line is one empty row", {text(U"   ")}, 10, LineCursor{0, 2}, {0}, {{0, 3}}},
      {"wraps at the width", {text(U"abcde")}, 2, LineCursor{0, 4}, {2, 2, 1}, {{2, 1}}},
      {"cursor in trimmed blanks", {text(U"ab    ")}, 10, LineCursor{0, 4}, {2}, {{0, 5}}},
      {"cursor in blanks never past the width", {text(U"abc     ")}, 4, LineCursor{0, 7}, {3}, {{0, 4}}},
      {"wide cell moves to the next row", {LogicalLine{cell(U'a'), wide}}, 2, std::nullopt, {1, 1}, std::nullopt},
      {"width 1: a row per cell", {LogicalLine{cell(U'a'), wide, cell(U'b')}}, 1, std::nullopt, {1, 1, 1}, std::nullopt},
      {"width 0 as 1", {text(U"ab")}, 0, std::nullopt, {1, 1}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = reflow_lines(c.lines, c.width, c.cursor);
    std::vector<std::size_t> sizes;
    // Sizes count cells, not columns. "a" and a wide cell need 3 columns, so at width 2 they give
    // two rows of one cell each.
    for (auto& r : v.rows) sizes.push_back(r.size());
    EXPECT_EQ(sizes, c.row_sizes) << c.name;
    // An assertion rather than an expectation, because the lines below read the expected position
    // without another check.
    ASSERT_EQ(v.cursor.has_value(), c.visual.has_value()) << c.name;
    if (v.cursor) {
      EXPECT_EQ(v.cursor->row, c.visual->first) << c.name;
      EXPECT_EQ(v.cursor->column, c.visual->second) << c.name;
    }
  }
}

TerminalEmulator fed(std::uint16_t cols, std::uint16_t rows, std::string_view bytes) {
  // The 100 lines of scrollback are more than these inputs fill, so no test loses a line.
  auto term = new_terminal_emulator(cols, rows, 100);
  feed_terminal(term, bytes);
  return term;
}

TEST(Render, PrimaryScreenPlacesTheCursor) {
  // The last string also places the cursor: line breaks down to the screen's last row, ESC[nF to
  // climb n rows, and ESC[nG for a one-based column. "a\r\nb" leaves the cursor on the second of 3
  // rows, hence one break, 1F and 2G. A cursor already on the last row needs no climb. Hiding it
  // comes after the placement.
  struct Case {
    const char* name;
    std::string_view bytes;
    Texts lines;
  } cases[] = {
      // Cursor after "$ " on the first of 3 rows: two rows below it, the column after the blank.
      {"prompt", "$ ", {"$\r\n\r\n\x1b[2F\x1b[3G"}},
      {"two lines", "a\r\nb", {"a\r\n", "b\r\n\x1b[1F\x1b[2G"}},
      // Empty rows at the end are not written, but the cursor still moves down onto them.
      {"cursor on trailing empty rows", "a\r\n\r\n", {"a\r\n\r\n\x1b[1G"}},
      {"hidden cursor", "\x1b[?25lab\r\ncd\r\nef", {"ab\r\n", "cd\r\n", "ef\x1b[3G\x1b[?25l"}},
  };
  for (const auto& c : cases) EXPECT_EQ(render_primary_screen(fed(10, 3, c.bytes), 10), c.lines) << c.name;
}

// Narrower than the terminal: lines that fit are written as they are, longer ones wrap, and the
// cursor lands where the reflow puts it in either kind of line, or past a line's end.
TEST(Render, PrimaryScreenAtANarrowerWidth) {
  // In the past-the-end case the cursor is in column 7 of the terminal and is held at column 4. In
  // the staircase a bare "\n" keeps the column, so each "y" lands one further right; its five rows
  // exceed the 3 on screen, and the first two come from the scrollback.
  struct Case {
    const char* name;
    std::string_view bytes;
    Texts lines;
  } cases[] = {
      {"cursor on a line that fits", "abcdefgh\r\nxy", {"abcd\r\n", "efgh\r\n", "xy\r\n\x1b[1F\x1b[3G"}},
      {"cursor inside a wrapped line", "abcdefgh\x1b[1;3H", {"abcd\r\n", "efgh\r\n\x1b[2F\x1b[3G"}},
      {"cursor past the end of a short line", "ab\x1b[7G", {"ab\r\n\r\n\x1b[2F\x1b[4G"}},
      {"a staircase scrolled into the scrollback",
       "y\ny\ny\ny\n",
       {"y\r\n", " y\r\n", "  y\r\n", "   y\r\n\x1b[4G"}},
      {"styled cells that fit", "\x1b[1mab\x1b[0mc", {"\x1b[0;1mab\x1b[0mc\r\n\r\n\x1b[2F\x1b[4G"}},
  };
  for (const auto& c : cases) EXPECT_EQ(render_primary_screen(fed(10, 3, c.bytes), 4), c.lines) << c.name;
}

TEST(Render, ModeRestore) {
  // The restore holds what differs from a fresh terminal, and nullopt means that nothing does.
  // Setting a region moves the cursor home, so the cursor position follows it. A saved cursor is
  // rebuilt by going to its position with its style, saving, and then returning to the current
  // style and position. The literal is split before "7" because that digit would otherwise be read
  // as part of the hex escape.
  struct Case {
    std::string_view bytes;
    std::optional<std::string> restore;
  } cases[] = {
      {"", std::nullopt},
      {"plain text", std::nullopt},
      {"\x1b[?2004h", "\x1b[?2004h"},
      {"\x1b[?1h\x1b=\x1b[?7l\x1b[?25l\x1b[4h\x1b[20h\x1b[?1004h", "\x1b[?1h\x1b=\x1b[?7l\x1b[?25l\x1b[4h\x1b[20h\x1b[?1004h"},
      {"\x1b[?1000h\x1b[?1003h\x1b[?1005h\x1b[?1006h", "\x1b[?1003h\x1b[?1006h"},
      {"\x1b[5 q", "\x1b[5 q"},
      {"\x1b[2 q", std::nullopt},
      {"\x1b[4 q\x1b[0 q", std::nullopt},
      {"\x1b[1m", "\x1b[0;1m"},
      {"\x1b[3;10r", "\x1b[3;10r\x1b[1;1H"},
      // Origin mode: rows count from the region's top.
      {"\x1b[6;20r\x1b[?6h\x1b[3;5H", "\x1b[6;20r\x1b[?6h\x1b[3;5H"},
      {"\x1b[6;20r\x1b[8;5H", "\x1b[6;20r\x1b[8;5H"},
      {"\x1b[2;3H\x1b" "7\x1b[5;1H", "\x1b[0m\x1b[2;3H\x1b" "7\x1b[0m\x1b[5;1H"},
  };
  for (const auto& c : cases) EXPECT_EQ(mode_restore_sequence(fed(40, 24, c.bytes)), c.restore) << c.bytes;
}

}  // namespace
}  // namespace wendro::terminal
