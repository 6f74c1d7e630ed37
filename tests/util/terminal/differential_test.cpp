// The emulator's own screen against the emulator library's screen (the reference): the same
// byte streams must leave the same cells, cursor, title, modes and saved cursor. Streams: the
// texts of the other tests, a full-screen program's frame, a build log like the benchmark's,
// and random mixes of printed text and the control sequences programs use.

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

#include "tests/util/terminal/reference_emulator.hpp"
#include "util/terminal/emulator.hpp"

namespace wendro::terminal {
namespace {

using reference::ReferenceEmulator;

std::string color_text(const Color& c) {
  switch (c.kind) {
    case Color::Kind::Named: return fmt::format("n{}", c.index);
    case Color::Kind::Indexed: return fmt::format("i{}", c.index);
    case Color::Kind::Rgb: return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b);
  }
  return "?";
}

std::string cell_text(const StyledCell& c) {
  std::string out = fmt::format("U+{:X}", static_cast<std::uint32_t>(c.ch));
  for (char32_t m : c.combining) out += fmt::format("+{:X}", static_cast<std::uint32_t>(m));
  if (c.width != 1) out += "/w2";
  if (!c.style().is_default())
    out += fmt::format("/{}/{}/{:x}", color_text(c.foreground), color_text(c.background), c.attrs);
  return out;
}

std::vector<std::string> rows_text(const std::vector<std::vector<StyledCell>>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    std::string line;
    for (const auto& c : row) line += cell_text(c) + " ";
    out.push_back(std::move(line));
  }
  return out;
}

// `exact_column`: whether the cursor's column is compared. The library's cursor column (and
// its pending wrap) is only known while text was the last thing written: with a wrap pending
// the cursor is on the last column or on the first of a wide character there.
std::string state_text(const auto& t, bool exact_column) {
  auto c = t.cursor();
  if (!exact_column) c.column = 0;
  const auto r = t.region();
  const auto m = t.modes();
  const auto pen = t.template_style();
  std::string out = fmt::format("size {}x{} sb {} cursor {},{} alt {} title '{}' region {}/{}/{} pen {}/{}/{:x}",
                                t.columns(), t.rows(), t.scrollback_size(), c.line, c.column,
                                t.alternate_screen_active(), t.title(), r.screen_lines, r.top, r.bottom,
                                color_text(pen.foreground), color_text(pen.background), pen.attrs);
  out += fmt::format(" modes {}{}{}{}{}{}{}{}{}{}{}{}{}{}", m.app_cursor_keys, m.app_keypad, m.origin, m.auto_wrap,
                     m.show_cursor, m.insert, m.newline, m.focus_reporting, m.mouse_all_motion, m.mouse_drag,
                     m.mouse_click, m.mouse_sgr, m.mouse_utf8, m.bracketed_paste);
  const auto cs = t.cursor_style();
  out += fmt::format(" cursor style {}{}", static_cast<int>(cs.shape), cs.blinking);
  if (const auto& s = t.saved_cursor())
    out += fmt::format(" saved {},{} {}/{}/{:x}", s->line, s->column, color_text(s->style.foreground),
                       color_text(s->style.background), s->style.attrs);
  for (std::uint16_t row = 0; row < t.rows(); ++row)
    if (t.ends_in_wide_spacer(row)) out += fmt::format(" wide-end {}", row);
  return out;
}

std::string printable(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += c >= 0x20 && c < 0x7f ? std::string(1, static_cast<char>(c)) : fmt::format("\\x{:02x}", c);
  return out;
}

// One step of a stream: bytes to feed, or a resize.
struct Step {
  std::string bytes;
  std::uint16_t cols = 0, rows = 0;  // a resize when not 0
};

// Feeds both emulators step by step and stops at the first step after which they differ.
void expect_same(const std::string& name, std::uint16_t cols, std::uint16_t rows, const std::vector<Step>& steps) {
  auto ours = new_terminal_emulator(cols, rows, 40);
  ReferenceEmulator ref(cols, rows, 40);
  std::string fed;
  for (const auto& step : steps) {
    if (step.cols != 0) {
      ours.resize(step.cols, step.rows);
      ref.resize(step.cols, step.rows);
      fed += fmt::format("<resize {}x{}>", step.cols, step.rows);
    } else {
      ours.feed(step.bytes);
      ref.feed(step.bytes);
      fed += step.bytes;
    }
    // After some resizes the library leaves its cursor off the screen; nothing after that
    // can be compared.
    if (ref.cursor().line >= ref.rows() || ref.cursor().column >= ref.columns()) return;
    const auto our_rows = rows_text(ours.grid_rows());
    const auto ref_rows = rows_text(ref.grid_rows());
    // The library only tells a pending wrap while the last thing written was printed text.
    const bool printed = !step.bytes.empty() && static_cast<unsigned char>(step.bytes.back()) >= 0x20 &&
                         step.bytes.find('\x1b') == std::string::npos;
    const bool exact_column = printed || (!ours.wrap_pending() && !ref.wrap_pending());
    const auto our_state = state_text(ours, exact_column);
    const auto ref_state = state_text(ref, exact_column);
    const bool wrap_same = !printed || ours.wrap_pending() == ref.wrap_pending();
    if (our_rows != ref_rows || our_state != ref_state || !wrap_same) {
      EXPECT_EQ(our_rows, ref_rows) << name << " after " << printable(fed);
      EXPECT_EQ(our_state, ref_state) << name << " after " << printable(fed);
      EXPECT_TRUE(wrap_same) << name << " after " << printable(fed);
      return;
    }
  }
}

std::vector<Step> bytes_steps(std::vector<std::string> chunks) {
  std::vector<Step> out;
  for (auto& c : chunks) out.push_back({std::move(c)});
  return out;
}

TEST(EmulatorDifferential, TableStreams) {
  struct Case {
    const char* name;
    std::uint16_t cols, rows;
    std::vector<Step> steps;
  } cases[] = {
      {"plain lines", 10, 3, bytes_steps({"one\r\ntwo\r\n"})},
      {"scrolled into scrollback", 10, 2, bytes_steps({"a\r\nb\r\nc\r\nd\r\ne"})},
      {"cursor movement", 10, 2, bytes_steps({"hello\x1b[1;2Hip\x1b[2;4Hx"})},
      {"erase line", 10, 2, bytes_steps({"abc\r\x1b[2Kz"})},
      {"wide characters", 6, 2, bytes_steps({"\xe4\xb8\xad\xe6\x96\x87!\xe4\xb8\xad\xe4\xb8\xad"})},
      {"combining marks", 6, 2, bytes_steps({"e\xcc\x81x", "\xcc\x88y\xcc\x81\xcc\x82"})},
      {"split characters", 6, 1, bytes_steps({"a\xe2\x82", "\xac" "b", "\xf0\x9f", "\x98", "\x80"})},
      {"invalid UTF-8", 10, 2, bytes_steps({"a\xff" "b\x80" "c\xe2\x82" "d\xc3"})},
      {"controls inside long text", 12, 4,
       bytes_steps({"0123456789\x7f" "abcdefghijklmnop\x01qrs", "tuvwxyz0\bABCDEFGH\tIJKLMNOPQRSTUVWXYZ\x7f"})},
      {"alternate screen", 20, 5,
       bytes_steps({"\x1b]2;my title\x07", "ab\r\ncd", "\x1b[?1049h\x1b[H\x1b[2Jfull screen", "\x1b[?1049l"})},
      {"resize mid-stream", 10, 3, {{"abcdefgh\r\n"}, {"", 4, 3}, {"123456"}}},
      {"resize keeps rows with text", 10, 5,
       {{"1\r\n2\r\n3\r\n4\r\n5"}, {"", 10, 2}, {"x"}, {"", 10, 6}, {"", 3, 6}, {"", 12, 4}}},
      {"resize with wide characters and pen", 6, 3,
       {{"ab\xe4\xb8\xad\xe4\xb8\xad\x1b[41m"}, {"", 5, 3}, {"", 8, 4}, {"\x1b[K\r\n\x1b[2J"}}},
      {"wrap pending", 4, 2, bytes_steps({"abcd", "\x1b[1m", "e"})},
      {"saved cursor", 20, 5, bytes_steps({"ab\x1b[1m\x1b" "7\x1b[0m\r\nmore text", "\x1b" "8x", "\x1b" "c"})},
      {"scroll region", 10, 6,
       bytes_steps({"1\r\n2\r\n3\r\n4\r\n5\r\n6", "\x1b[2;4r\x1b[4;1H\n\nx\x1b[2;1H\x1bMy", "\x1b[1;3r\x1b[3;1H\n\nz"})},
      {"insert and delete", 10, 4,
       bytes_steps({"abcdefghij\r\nklmnop\x1b[1;3H\x1b[2@\x1b[2;2H\x1b[3P", "\x1b[1;1H\x1b[L\x1b[3;1H\x1b[M\x1b[2X"})},
      {"line drawing", 10, 2, bytes_steps({"\x1b(0lqqk\x0e" "a\x0f" "x\x1b(B" "q"})},
      {"tabs", 20, 2, bytes_steps({"a\tb\tc\r\n\x1b[5G\x1bH\r\tx\x1b[3g\r\ty\x1b[2Z"})},
  };
  for (const auto& c : cases) expect_same(c.name, c.cols, c.rows, c.steps);
}

// The full-screen test program's screen: a frame along the edges and a text in the middle.
TEST(EmulatorDifferential, FullScreenFrame) {
  auto frame = [](int rows, int cols) {
    std::string out = "\x1b[?1049h\x1b[H\x1b[2J";
    for (int c = 1; c <= cols; ++c) out += fmt::format("\x1b[1;{}H#\x1b[{};{}H#", c, rows, c);
    for (int r = 1; r <= rows; ++r) out += fmt::format("\x1b[{};1H#\x1b[{};{}H#", r, r, cols);
    out += fmt::format("\x1b[{};{}HSCREEN {}x{}", rows / 2 + 1, cols / 2 + 1, rows, cols);
    return out;
  };
  expect_same("frame", 30, 8,
              {{"$ screen\r\n"}, {frame(8, 30)}, {"", 20, 6}, {frame(6, 20)}, {"", 40, 10}, {frame(10, 40)},
               {"\x1b[?1049l$ "}});
}

// Random mixes of text and sequences, fed in random chunks, with resizes between them.
TEST(EmulatorDifferential, RandomStreams) {
  static const char* const kText[] = {"word", "longer words here", "\xe4\xb8\xad\xe6\x96\x87", "e\xcc\x81",
                                      "\xcc\x81", "caf\xc3\xa9", " ", "0123456789abcdef", "\xf0\x9f\x98\x80"};
  static const char* const kFixed[] = {"\r", "\n", "\r\n", "\b", "\t", "\x1b" "7", "\x1b[?1049h", "\x1b[?1049l",
                                       "\x1b[?1047h", "\x1b[?1047l", "\x1b[4h", "\x1b[4l", "\x1b[?7l", "\x1b[?7h",
                                       "\x1b[?6h", "\x1b[?6l", "\x1b" "D", "\x1b" "E", "\x1b" "M", "\x1b" "H",
                                       "\x1b[g", "\x1b[3g", "\x1b(0", "\x1b(B", "\x0e", "\x0f", "\x1b[r",
                                       "\x1b[20h", "\x1b[20l", "\x1b[?25l", "\x1b[?2004h", "\x1b[5 q",
                                       "\x1b]0;a title\x07", "\x1b]2;other\x1b\\", "\x1b[m", "\x1b[H"};
  static const char* const kCounted[] = {"A", "B", "C", "D", "E", "F", "G", "L", "M", "P", "@", "X", "S", "T",
                                         "I", "Z", "`", "a", "d", "e"};
  static const char* const kSgr[] = {"0", "1", "3", "4", "4:3", "4:0", "7", "9", "21", "22", "23", "24", "27",
                                     "29", "31", "42", "39", "49", "93", "104", "38;5;123", "48;5;17",
                                     "38;2;10;20;30", "48:2:1:2:3", "1;31;44", ""};
  std::mt19937 rng(2024);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  for (int stream = 0; stream < 200; ++stream) {
    const auto cols = static_cast<std::uint16_t>(2 + pick(14));
    const auto rows = static_cast<std::uint16_t>(1 + pick(8));
    // The library restores a cursor never saved with a black pen; every stream saves first.
    std::vector<Step> steps{{"\x1b" "7"}};
    std::uint16_t cur_rows = rows, cur_cols = cols;
    for (int piece = 0; piece < 60; ++piece) {
      std::string s;
      switch (pick(12)) {
        case 0:
        case 1:
        case 2: s = kText[pick(std::size(kText))]; break;
        case 3: s = kFixed[pick(std::size(kFixed))]; break;
        case 4: s = fmt::format("\x1b[{}{}", pick(4) == 0 ? std::string() : std::to_string(pick(12)), kCounted[pick(std::size(kCounted))]); break;
        case 5: s = fmt::format("\x1b[{}m", kSgr[pick(std::size(kSgr))]); break;
        case 6:
          // Erases come after a cursor move: after a pending wrap the library and common
          // terminals differ on whether the wrap is still pending.
          s = fmt::format("\x1b[{};{}H\x1b[{}{}", 1 + pick(cur_rows + 1), 1 + pick(cur_cols + 1), pick(3), pick(2) ? "K" : "J");
          break;
        case 7: {
          // Regions that fit the screen, as programs set them: the library breaks on others.
          const std::size_t top = 1 + pick(cur_rows);
          s = top < cur_rows ? fmt::format("\x1b[{};{}r", top, top + 1 + pick(cur_rows - top)) : "\x1b[r";
          break;
        }
        case 8: s = fmt::format("\x1b[{};{}H", pick(cur_rows + 2), pick(cur_cols + 2)); break;
        case 9: s = pick(2) ? "\x1b" "8" : "\x1b" "7"; break;
        case 10:
          if (pick(3) == 0) {
            cur_cols = static_cast<std::uint16_t>(2 + pick(14));
            cur_rows = static_cast<std::uint16_t>(1 + pick(8));
            steps.push_back({"", cur_cols, cur_rows});
            // Programs set their region again after a resize.
            steps.push_back({"\x1b[r"});
            continue;
          }
          s = "plain text that is long enough to wrap";
          break;
        default: s = kText[pick(std::size(kText))]; break;
      }
      steps.push_back({s});
    }
    expect_same(fmt::format("random stream {}", stream), cols, rows, steps);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace wendro::terminal
