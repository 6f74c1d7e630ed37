/*
 * Replays a terminal's stored output through an emulator and writes the state it ends in back out
 * as text. snapshot_session_output sorts raw texts into text and resize chunks and picks the start
 * size; snapshot_terminal then sizes the scrollback and feeds or resizes chunk by chunk. What
 * belongs to the alternate screen, the modes and a pending wrap is gathered before the emulator
 * leaves that screen, because the primary screen is rendered only afterwards. The restore text is
 * built in the order in which a receiving terminal has to read it.
 */
#include "util/terminal/snapshot.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "util/terminal/emulator.hpp"
#include "util/terminal/render.hpp"

namespace wendro::terminal {
namespace {

constexpr std::size_t kMinScrollback = 10'000;
constexpr std::size_t kMaxScrollback = 200'000;
// Counted in chunks after the marker, whatever their length.
constexpr std::size_t kRepaintLookahead = 16;
// Counted in text chunks; resize chunks do not use it up.
constexpr std::size_t kCutOffLookback = 8;

// Sticks at the maximum instead of wrapping round to a small number, which the final clamp would
// turn into the minimum.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
// Rounds up without the usual a + b - 1, which could overflow: 81 over 80 gives 2, 0 gives 0. The
// divisor must not be 0, so callers raise the width to 1.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

std::size_t count_of(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  // The search goes on behind each match; an empty needle would therefore match at the same place
  // for ever.
  for (auto pos = haystack.find(needle); pos != std::string_view::npos; pos = haystack.find(needle, pos + needle.size()))
    ++n;
  return n;
}

// Whether the output after the resize marker at `marker` repaints the whole screen, as a
// full-screen program does after it learns its new height: a cursor home followed, within the
// look-ahead, by erases of at least half of the new rows.
bool repaint_follows(const std::vector<StoredChunk>& chunks, std::size_t marker, std::uint16_t new_rows) {
  const std::size_t rows = std::max<std::uint16_t>(new_rows, 1);
  // Half rounded up: 12 erases for 24 rows, 13 for 25, and at least 1.
  const std::size_t needed = rows - rows / 2;
  const std::size_t end = std::min(chunks.size(), marker + 1 + kRepaintLookahead);
  bool homed = false;
  std::size_t erases = 0;
  for (std::size_t i = marker + 1; i < end; ++i) {
    // What comes after another resize answers to that size, not to this one.
    if (chunks[i].resize) break;
    std::string_view text = chunks[i].text;
    if (!homed) {
      const auto home = text.find("\x1b[H");
      if (home == std::string_view::npos) continue;
      homed = true;
      // Erases before the cursor home in the same chunk do not count.
      text.remove_prefix(home);
    }
    erases += count_of(text, "\x1b[2K");
    if (erases >= needed) return true;
  }
  return false;
}

void blank_screen(TerminalEmulator& term) {
  std::string blank = "\x1b[H";
  for (unsigned i = 1; i < std::max<std::uint16_t>(term.rows(), 1); ++i) blank += "\x1b[2K\x1b[1B";
  blank += "\x1b[2K\x1b[H";
  feed_terminal(term, blank);
}

// The cell whose columns include `column` (0-based) on screen row `row`.
std::optional<StyledCell> cell_at(const TerminalEmulator& term, std::uint16_t row, std::uint16_t column) {
  std::size_t col = 0;
  for (auto& cell : term.screen_row(row)) {
    // A cell of width 2 that starts at column 4 is found for column 4 and for column 5.
    if (column < col + cell.width) return cell;
    col += cell.width;
  }
  return std::nullopt;
}

// No cursor movement can bring about a pending wrap, only printing in the last column can. So the
// cursor is put there and the character already on the screen is printed once more.
std::string pending_wrap_sequence(const TerminalEmulator& term) {
  const ScreenCursor cursor = term.cursor();
  const int row = cursor.line + 1 - (term.modes().origin ? term.region().top : 0);
  const std::uint16_t cols = term.columns();
  // A wide character has to be printed again from its first half, at column 79 of 80.
  const std::uint16_t column = cols >= 2 && term.ends_in_wide_spacer(cursor.line) ? cols - 1 : cols;
  std::string out = fmt::format("\x1b[{};{}H", row, column);
  if (auto cell = cell_at(term, cursor.line, static_cast<std::uint16_t>(column - 1))) {
    const CellStyle style = cell->style();
    out += sgr_for_style(style);
    StyleState state = style.is_default() ? StyleState{} : StyleState{style};
    out += render_row({*cell}, state);
  }
  // Printing the cell again changed the style in force, so the emulator's own style is set last.
  out += sgr_for_style(term.template_style());
  return out;
}

// A sequence that the stored output began and did not finish.
bool unfinished(std::string_view tail) {
  // The tail starts with the escape byte, so it is never empty; one byte alone is still waiting
  // for its second.
  if (tail.size() == 1) return true;
  const char second = tail[1];
  // These take one more byte: "ESC (" is open, "ESC ( B" is complete.
  if (std::string_view(" #%()*+-./").find(second) != std::string_view::npos) return tail.size() == 2;
  if (second == '[')
    return std::none_of(tail.begin() + 2, tail.end(), [](char c) { return c >= 0x40 && c <= 0x7e; });
  // An end by "ESC \" needs no test: its escape byte would be the last one in the buffer, and the
  // tail would start there. The same holds for the string types below.
  if (second == ']') return tail.find('\x07', 2) == std::string_view::npos;
  return second == 'P' || second == 'X' || second == '^' || second == '_';
}

// Joins texts from the end backwards until an escape byte turns up, because one sequence may be
// spread over several chunks. Only the last escape byte matters, so nothing older is needed.
std::string cut_off_sequence(const std::vector<StoredChunk>& chunks) {
  std::string buffer;
  std::size_t taken = 0;
  for (auto it = chunks.rbegin(); it != chunks.rend() && taken < kCutOffLookback; ++it) {
    if (it->resize) continue;
    buffer.insert(0, it->text);
    ++taken;
    if (buffer.find('\x1b') != std::string::npos) break;
  }
  const auto esc = buffer.rfind('\x1b');
  if (esc == std::string::npos) return {};
  std::string_view tail = std::string_view(buffer).substr(esc);
  return unfinished(tail) ? std::string(tail) : std::string();
}

}  // namespace

// Both numbers must fill their part completely and fit 16 bits: "80x24" is read, while "80x",
// "80x24 " and "70000x24" give none. Zero is accepted, and the users of the size raise it to 1.
std::optional<TerminalSize> parse_resize_marker(std::string_view chunk) {
  if (!chunk.starts_with(kResizeMarkerPrefix)) return std::nullopt;
  chunk.remove_prefix(kResizeMarkerPrefix.size());
  const auto x = chunk.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view s) -> std::optional<std::uint16_t> {
    std::uint16_t v = 0;
    if (s.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
  };
  auto cols = number(chunk.substr(0, x));
  auto rows = number(chunk.substr(x + 1));
  if (!cols || !rows) return std::nullopt;
  return TerminalSize{*cols, *rows};
}

// Adds the line breaks to the rows that the bytes would fill at the current width: 160 bytes with
// 3 breaks at 80 columns count as 2 + 3 = 5. Bytes of escape sequences count as text too, which
// pushes the estimate up.
std::size_t snapshot_scrollback_lines(const std::vector<StoredChunk>& chunks, std::uint16_t start_columns) {
  std::uint64_t estimate = 0, segment = 0;
  std::uint64_t width = std::max<std::uint16_t>(start_columns, 1);
  for (const auto& chunk : chunks) {
    if (chunk.resize) {
      // Bytes before a resize are measured at the width that held for them.
      estimate = add_sat(estimate, ceil_div(segment, width));
      segment = 0;
      width = std::max<std::uint16_t>(chunk.resize->columns, 1);
      continue;
    }
    segment = add_sat(segment, chunk.text.size());
    estimate = add_sat(estimate, static_cast<std::uint64_t>(std::count_if(
                                     chunk.text.begin(), chunk.text.end(),
                                     [](char c) { return c == '\n' || c == '\v' || c == '\f'; })));
  }
  estimate = add_sat(estimate, ceil_div(segment, width));
  estimate = std::max<std::uint64_t>(estimate, chunks.size());
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(estimate, kMinScrollback, kMaxScrollback));
}

TerminalSnapshot snapshot_terminal(const std::vector<StoredChunk>& chunks, std::uint16_t start_columns,
                                   std::uint16_t start_rows, std::uint16_t render_width) {
  auto term = new_terminal_emulator(start_columns, start_rows, snapshot_scrollback_lines(chunks, start_columns));
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const auto& chunk = chunks[i];
    if (!chunk.resize) {
      feed_terminal(term, chunk.text);
      continue;
    }
    const std::uint16_t rows = std::max<std::uint16_t>(chunk.resize->rows, 1);
    // Blanking goes by the emulator's present height, so it has to come before the resize.
    if (rows < term.rows() && !term.alternate_screen_active() && repaint_follows(chunks, i, rows)) blank_screen(term);
    resize_terminal(term, chunk.resize->columns, chunk.resize->rows);
  }

  std::string restore;
  if (term.alternate_screen_active()) {
    restore += "\x1b[?1049h\x1b[H";
    const auto alt = grid_logical_lines(term);
    for (const auto& row : render_rows(reflow_lines(alt.lines, term.columns(), std::nullopt).rows)) restore += row;
    const ScreenCursor c = term.cursor();
    // The emulator counts from 0, the sequence from 1.
    restore += fmt::format("\x1b[{};{}H", c.line + 1, c.column + 1);
  }
  // The pending wrap follows the modes because its row is worked out for an origin mode already in
  // force.
  if (auto modes = mode_restore_sequence(term)) restore += *modes;
  if (term.wrap_pending()) restore += pending_wrap_sequence(term);

  term.leave_alternate_screen();
  TerminalSnapshot out;
  out.rendered_lines = render_primary_screen(term, render_width);
  // Goes last, so that the bytes of later output follow it directly and complete it.
  restore += cut_off_sequence(chunks);
  if (!restore.empty()) out.restore = std::move(restore);
  return out;
}

TerminalSnapshot snapshot_session_output(const std::vector<std::string>& stored, TerminalSize session_size) {
  std::vector<StoredChunk> chunks;
  chunks.reserve(stored.size());
  TerminalSize start = session_size;
  for (const auto& text : stored) {
    if (auto size = parse_resize_marker(text)) {
      start = *size;
      chunks.push_back({{}, size});
    } else {
      chunks.push_back({text, std::nullopt});
    }
  }
  // A size of zero columns is rendered at width 1; the start size itself is passed on as it is.
  const std::uint16_t width = std::max<std::uint16_t>(start.columns, 1);
  return snapshot_terminal(chunks, start.columns, start.rows, width);
}

}  // namespace wendro::terminal
