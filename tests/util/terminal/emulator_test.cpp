#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/terminal/emulator.hpp"
#include "util/terminal/render.hpp"

namespace wendro::terminal {
namespace {

using Lines = std::vector<std::string>;

TerminalEmulator fed(std::uint16_t cols, std::uint16_t rows, std::vector<std::string_view> chunks) {
  auto term = new_terminal_emulator(cols, rows, 100);
  for (auto c : chunks) feed_terminal(term, c);
  return term;
}

TEST(TerminalEmulator, ZeroSizeIsOneByOne) {
  auto term = new_terminal_emulator(0, 0, 10);
  EXPECT_EQ(term.columns(), 1);
  EXPECT_EQ(term.rows(), 1);
  EXPECT_EQ(term.region(), (ScrollRegion{1, 0, 1}));
}

TEST(TerminalEmulator, ScreenTexts) {
  struct Case {
    const char* name;
    std::uint16_t cols, rows;
    std::vector<std::string_view> chunks;
    Lines text_lines;   // screen_text_lines
    Lines visible;      // visible_row_texts
  } cases[] = {
      {"plain lines", 10, 3, {"one\r\ntwo\r\n"}, {"one", "two", ""}, {"one", "two", ""}},
      {"prompt and blank rows", 10, 3, {"$ "}, {"$", "", ""}, {"$", "", ""}},
      {"scrolled into scrollback", 10, 2, {"a\r\nb\r\nc"}, {"a", "b", "c"}, {"b", "c"}},
      {"cursor movement overwrites", 10, 2, {"hello\x1b[1;2Hip\x1b[2;4Hx"}, {"hiplo", "   x"}, {"hiplo", "   x"}},
      {"erase line", 10, 2, {"abc\r\x1b[2Kz"}, {"z", ""}, {"z", ""}},
      {"wide characters", 6, 1, {"\xe4\xb8\xad\xe6\x96\x87!"}, {"\xe4\xb8\xad\xe6\x96\x87!"}, {"\xe4\xb8\xad\xe6\x96\x87!"}},
      {"combining mark", 6, 1, {"e\xcc\x81x"}, {"e\xcc\x81x"}, {"ex"}},
      {"character split across chunks", 6, 1, {"a\xe2\x82", "\xac" "b"}, {"a\xe2\x82\xac" "b"}, {"a\xe2\x82\xac" "b"}},
      {"four-byte character split three ways", 6, 1, {"\xf0\x9f", "\x98", "\x80"}, {"\xf0\x9f\x98\x80"}, {"\xf0\x9f\x98\x80"}},
  };
  for (const auto& c : cases) {
    auto term = fed(c.cols, c.rows, c.chunks);
    EXPECT_EQ(screen_text_lines(term), c.text_lines) << c.name;
    EXPECT_EQ(visible_row_texts(term), c.visible) << c.name;
  }
}

TEST(TerminalEmulator, WideCellIsOneCellOfWidthTwo) {
  auto term = fed(6, 1, {"\xe4\xb8\xad" "a"});
  auto lines = grid_logical_lines(term);
  ASSERT_EQ(lines.lines.size(), 1u);
  ASSERT_GE(lines.lines[0].size(), 2u);
  EXPECT_EQ(lines.lines[0][0].ch, U'\u4e2d');
  EXPECT_EQ(lines.lines[0][0].width, 2);
  EXPECT_EQ(lines.lines[0][1].ch, U'a');
  EXPECT_EQ(lines.lines[0].size(), 5u);  // 6 columns, one of them the spacer
  ASSERT_TRUE(lines.cursor);
  EXPECT_EQ(lines.cursor->line, 0u);
  EXPECT_EQ(lines.cursor->cell, 2u);  // after the wide cell and 'a'
}

TEST(TerminalEmulator, CellAttributes) {
  auto term = fed(10, 1, {"\x1b[1;31ma\x1b[0;4;42mb\x1b[0;38;2;1;2;3mc\x1b[0;38;5;200md\x1b[0me"});
  auto row = term.screen_row(0);
  EXPECT_EQ(row[0].attrs, kBold);
  EXPECT_EQ(row[0].foreground, Color::indexed(1));
  EXPECT_EQ(row[1].attrs, kUnderline);
  EXPECT_EQ(row[1].background, Color::indexed(2));
  EXPECT_EQ(row[2].foreground, Color::rgb(1, 2, 3));
  EXPECT_EQ(row[3].foreground, Color::indexed(200));
  EXPECT_TRUE(row[4].style().is_default());
  EXPECT_TRUE(row[5].is_blank());
}

TEST(TerminalEmulator, CursorTitleAndAlternateScreen) {
  auto term = fed(20, 5, {"\x1b]2;my title\x07", "ab\r\ncd"});
  EXPECT_EQ(term.title(), "my title");
  EXPECT_EQ(term.cursor().line, 1);
  EXPECT_EQ(term.cursor().column, 2);
  EXPECT_FALSE(term.alternate_screen_active());

  feed_terminal(term, "\x1b[?1049h\x1b[H\x1b[2Jfull screen");
  EXPECT_TRUE(term.alternate_screen_active());
  EXPECT_EQ(visible_row_texts(term), (Lines{"full screen", "", "", "", ""}));
  term.leave_alternate_screen();
  EXPECT_FALSE(term.alternate_screen_active());
  EXPECT_EQ(visible_row_texts(term), (Lines{"ab", "cd", "", "", ""}));
  EXPECT_EQ(term.cursor().line, 1);
  EXPECT_EQ(term.cursor().column, 2);
}

TEST(TerminalEmulator, ScrollRegionTracking) {
  struct Case {
    std::string_view bytes;
    ScrollRegion region;
  } cases[] = {
      {"\x1b[3;10r", {24, 2, 10}},
      {"\x1b[3;40r", {24, 2, 24}},
      {"\x1b[10;3r", {24, 0, 24}},
      {"\x1b[24r", {24, 0, 24}},
      {"\x1b[3;10r\x1b[?3l", {24, 0, 24}},
      {"\x1b[3;10r\x1b" "c", {24, 0, 24}},
      {"\x1b[3;10r\x1b[r", {24, 0, 24}},
  };
  for (const auto& c : cases) {
    auto term = fed(80, 24, {c.bytes});
    EXPECT_EQ(term.region(), c.region) << c.bytes.substr(1);
  }
}

TEST(TerminalEmulator, ResizeResetsRegionOnlyWhenTheSizeChanges) {
  auto term = fed(80, 24, {"\x1b[3;10r"});
  resize_terminal(term, 80, 24);
  EXPECT_EQ(term.region(), (ScrollRegion{24, 2, 10}));
  resize_terminal(term, 80, 20);
  EXPECT_EQ(term.region(), (ScrollRegion{20, 0, 20}));
  resize_terminal(term, 0, 0);
  EXPECT_EQ(term.columns(), 1);
  EXPECT_EQ(term.rows(), 1);
}

TEST(TerminalEmulator, ResizeMidStream) {
  auto term = fed(10, 3, {"abcdefgh\r\n"});
  resize_terminal(term, 4, 3);
  feed_terminal(term, "123456");
  // The narrower screen cuts the old line and wraps the new text at 4 columns.
  EXPECT_EQ(visible_row_texts(term), (Lines{"abcd", "1234", "56"}));
}

TEST(TerminalEmulator, SavedCursorIsWhereTheProgramSavedIt) {
  auto term = fed(20, 5, {"ab\x1b[1m\x1b" "7\x1b[0m\r\nmore text"});
  ASSERT_TRUE(term.saved_cursor());
  EXPECT_EQ(term.saved_cursor()->line, 0);
  EXPECT_EQ(term.saved_cursor()->column, 2);
  EXPECT_EQ(term.saved_cursor()->style.attrs, kBold);
  feed_terminal(term, "\x1b" "c");
  EXPECT_FALSE(term.saved_cursor());
}

TEST(TerminalEmulator, WrapPending) {
  struct Case {
    std::string_view bytes;
    bool pending;
  } cases[] = {
      {"abcd", true},
      {"abc", false},
      {"abcd\r", false},
      {"abcd\x1b[K", false},
      {"\x1b[?7labcd", false},
      {"ab\xe4\xb8\xad", true},
  };
  for (const auto& c : cases) EXPECT_EQ(fed(4, 2, {c.bytes}).wrap_pending(), c.pending) << c.bytes;
}

}  // namespace
}  // namespace wendro::terminal

namespace wendro::terminal {
namespace {

TEST(TerminalEmulator, ScrollbackKeepsTheNewestLines) {
  struct Case {
    std::size_t scrollback;
    std::size_t kept;
    Lines text_lines;
  } cases[] = {
      {0, 0, {"5", "6"}},
      {2, 2, {"3", "4", "5", "6"}},
      {10, 4, {"1", "2", "3", "4", "5", "6"}},
  };
  for (const auto& c : cases) {
    auto term = new_terminal_emulator(3, 2, c.scrollback);
    feed_terminal(term, "1\r\n2\r\n3\r\n4\r\n5\r\n6");
    EXPECT_EQ(term.scrollback_size(), c.kept) << c.scrollback;
    EXPECT_EQ(screen_text_lines(term), c.text_lines) << c.scrollback;
    EXPECT_EQ(visible_row_texts(term), (Lines{"5", "6"})) << c.scrollback;
  }
}

TEST(TerminalEmulator, StyleAttributes) {
  struct Case {
    std::string_view sgr;
    std::uint16_t attrs;
  } cases[] = {
      {"2", kDim},
      {"1;2;22", 0},
      {"8", kHidden},
      {"8;28", 0},
      {"4:4", kDottedUnderline},
      {"4:5", kDashedUnderline},
      {"4:3;24", 0},
      {"4;21", kDoubleUnderline},
      {"3;9;7;1;23", kStrikethrough | kInverse | kBold},
  };
  for (const auto& c : cases) {
    auto term = new_terminal_emulator(4, 1, 0);
    feed_terminal(term, "\x1b[" + std::string(c.sgr) + "mx");
    EXPECT_EQ(term.screen_row(0)[0].attrs, c.attrs) << c.sgr;
    EXPECT_EQ(term.template_style().attrs, c.attrs) << c.sgr;
  }
}

TEST(TerminalEmulator, Links) {
  auto term = new_terminal_emulator(10, 1, 0);
  feed_terminal(term, "\x1b]8;id=k;http://b\x1b\\ab\x1b]8;;\x1b\\c\x1b]8;;http://a\x07" "de\xcc\x81\x1b]8;;\x07" "f");
  const auto row = term.screen_row(0);
  ASSERT_TRUE(row[0].link);
  EXPECT_EQ(row[0].link, row[1].link);  // one record for the cells of one link
  EXPECT_EQ(row[0].link->id, "k");
  EXPECT_EQ(row[0].link->uri, "http://b");
  EXPECT_FALSE(row[0].link->generated_id);
  EXPECT_FALSE(row[2].link);
  ASSERT_TRUE(row[3].link);
  EXPECT_TRUE(row[3].link->generated_id);
  EXPECT_EQ(row[3].link->uri, "http://a");
  EXPECT_EQ(row[4].link, row[3].link);  // a combining mark keeps the link
  EXPECT_EQ(row[4].combining, (std::vector<char32_t>{U'\u0301'}));
  EXPECT_FALSE(row[5].link);
  // Written back out, the links come back as the output had them.
  std::vector<StyledCell> first(row.begin(), row.begin() + 3);
  StyleState state;
  EXPECT_EQ(render_row(first, state), "\x1b]8;id=k;http://b\x1b\\ab\x1b]8;;\x1b\\c");
}

// A long scrollback keeps short lines in less storage; they read and come back the same.
TEST(TerminalEmulator, LongScrollbackKeepsShortLinesWhole) {
  auto term = new_terminal_emulator(40, 2, 20'000);
  feed_terminal(term, "a\r\n\xe4\xb8\xad" "b\r\n\x1b[41mc\x1b[0m\r\nd\r\nlast");
  ASSERT_EQ(term.scrollback_size(), 3u);
  const auto rows = term.grid_rows();
  EXPECT_EQ(rows[0].size(), 40u);
  EXPECT_EQ(rows[1][0].width, 2);
  EXPECT_EQ(rows[1][1].ch, U'b');
  EXPECT_EQ(rows[2][0].background, Color::indexed(1));
  resize_terminal(term, 40, 5);
  EXPECT_EQ(term.scrollback_size(), 0u);
  EXPECT_EQ(visible_row_texts(term), (Lines{"a", "\xe4\xb8\xad" "b", "c", "d", "last"}));
  EXPECT_EQ(term.screen_row(2)[0].background, Color::indexed(1));
  EXPECT_EQ(term.screen_row(1).size(), 39u);  // the wide cell and 38 more
}

// Where the emulator library goes wrong, the emulator does what common terminals do.
TEST(TerminalEmulator, CursorSavingAsTerminalsDoIt) {
  // CSI s and CSI u save and restore the cursor (the library moved it home).
  auto term = new_terminal_emulator(10, 3, 10);
  feed_terminal(term, "\x1b[2;3Hab\x1b[s\x1b[3;1Hx\x1b[uy");
  EXPECT_EQ(visible_row_texts(term), (Lines{"", "  aby", "x"}));

  // Restoring a cursor never saved keeps the default pen (the library's was black on black).
  term = new_terminal_emulator(10, 3, 10);
  feed_terminal(term, "\x1b[31m\x1b" "8a");
  EXPECT_TRUE(term.template_style().is_default());
  EXPECT_TRUE(term.screen_row(0)[0].style().is_default());

  // A cursor saved or a region set on a larger screen stays on the screen after it shrinks
  // (the library left its cursor off the screen and broke on the region).
  term = new_terminal_emulator(10, 10, 10);
  feed_terminal(term, "\x1b[3;9r\x1b[9;8H\x1b" "7");
  resize_terminal(term, 5, 4);
  feed_terminal(term, "\x1b" "8x\n\n\ny\x1b[6;9r\n\nz");
  EXPECT_LT(term.cursor().line, 4);
  EXPECT_LT(term.cursor().column, 5);
  // The x scrolled out of the two-row region, y wrapped there; the new region did not fit, so
  // the whole screen is the region again and the cursor went home.
  EXPECT_EQ(visible_row_texts(term), (Lines{"", "", "z", "y"}));
}

}  // namespace
}  // namespace wendro::terminal
