/*
 * Runs terminal output through libvterm and reads the result back as the project's own cells,
 * cursor and styles. Input enters through feed, which holds back an unfinished UTF-8 tail, lets
 * the tracker read the rest, and then writes it to the library in pieces that end at the tracker's
 * marks. While it reads, the library calls back into Impl, which keeps the scrollback, title,
 * alternate-screen flag and last damaged rectangle. The readers join that state with the library's
 * grid and the tracker's modes, so both parsers must have seen the same bytes.
 */
#include "tests/util/terminal/reference_emulator.hpp"

#include <vterm.h>

#include <algorithm>
#include <deque>

#include "tests/util/terminal/reference_mode_tracker.hpp"
#include "util/terminal/utf8_tail.hpp"
#include "util/text/unicode.hpp"

namespace wendro::terminal::reference {
namespace {

// libvterm puts this value in the column to the right of a wide character, so it has to be tested
// for before a cell's content is taken as a code point.
constexpr std::uint32_t kWideSpacer = static_cast<std::uint32_t>(-1);

// A size of 0 becomes 1, so there is a last column and the cols - 1 in cursor() cannot go below 0.
std::uint16_t at_least_one(std::uint16_t n) { return n == 0 ? 1 : n; }

// The default flags are tested first because a default colour in libvterm also carries an ordinary
// indexed or RGB value. A default colour asked for in the opposite role falls through to that
// value.
Color convert_color(const VTermColor& c, bool foreground) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&c) && foreground) return Color::named(Color::kDefaultForeground);
  if (VTERM_COLOR_IS_DEFAULT_BG(&c) && !foreground) return Color::named(Color::kDefaultBackground);
  if (VTERM_COLOR_IS_INDEXED(&c)) return Color::indexed(c.indexed.idx);
  return Color::rgb(c.rgb.red, c.rgb.green, c.rgb.blue);
}

std::uint16_t convert_attrs(const VTermScreenCellAttrs& a) {
  std::uint16_t out = 0;
  if (a.bold) out |= kBold;
  if (a.italic) out |= kItalic;
  // The library's underline is one number, not a set of bits, so at most one of the three
  // underline flags is set.
  if (a.underline == VTERM_UNDERLINE_SINGLE) out |= kUnderline;
  if (a.underline == VTERM_UNDERLINE_DOUBLE) out |= kDoubleUnderline;
  if (a.underline == VTERM_UNDERLINE_CURLY) out |= kCurlyUnderline;
  if (a.reverse) out |= kInverse;
  if (a.strike) out |= kStrikethrough;
  return out;
}

// Appends the cells of one library row; the spacer half of a wide character is left out.
void append_cells(const VTermScreenCell* cells, int count, std::vector<StyledCell>& out) {
  for (int col = 0; col < count; ++col) {
    const VTermScreenCell& c = cells[col];
    // The width of 2 on the cell before already accounts for this column, so a row with wide
    // characters gives fewer cells than it has columns.
    if (c.chars[0] == kWideSpacer) continue;
    StyledCell cell;
    // 0 means that nothing was written here, and it reads as a space.
    cell.ch = c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
    // The list of characters ends at the first 0 or at the array's end. An "e" followed by U+0301
    // gives ch 'e' and one combining character.
    for (int i = 1; i < VTERM_MAX_CHARS_PER_CELL && c.chars[0] != 0 && c.chars[i] != 0; ++i)
      cell.combining.push_back(static_cast<char32_t>(c.chars[i]));
    cell.width = c.width == 2 ? 2 : 1;
    cell.foreground = convert_color(c.fg, true);
    cell.background = convert_color(c.bg, false);
    cell.attrs = convert_attrs(c.attrs);
    out.push_back(std::move(cell));
  }
}

// Blank means never written or erased, in default colours and without attributes. A space that was
// printed has the character 32, not 0, and so is not blank; nor is an empty cell with a coloured
// background.
bool is_blank(const VTermScreenCell& c) {
  return c.chars[0] == 0 && VTERM_COLOR_IS_DEFAULT_FG(&c.fg) && VTERM_COLOR_IS_DEFAULT_BG(&c.bg) &&
         !c.attrs.bold && !c.attrs.underline && !c.attrs.italic && !c.attrs.reverse && !c.attrs.strike;
}

}  // namespace

// Lives on the heap because its address is given to the library as the callbacks' user pointer;
// moving a ReferenceEmulator moves the pointer to it and leaves that address valid.
struct ReferenceEmulator::Impl {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
  std::uint16_t cols = 1, rows = 1;
  std::size_t scrollback_max = 0;
  // Oldest first; each line without its trailing blank cells.
  std::deque<std::vector<VTermScreenCell>> scrollback;
  // One row is a placeholder until the constructor gives the tracker the real height.
  ModeTracker tracker{1};
  // The start of a UTF-8 character whose last bytes are still to come.
  std::string utf8_carry;
  std::vector<ModeTracker::Mark> marks;
  std::optional<SavedCursor> saved;
  std::string title;
  bool altscreen = false;
  // End columns are exclusive. The empty start value cannot look like a pending wrap, as its end
  // column 0 never equals a width of at least 1.
  VTermRect last_damage{0, 0, 0, 0};

  static int on_damage(VTermRect rect, void* user) {
    static_cast<Impl*>(user)->last_damage = rect;
    return 1;
  }
  // Scrolled cells are moved without counting as damage.
  static int on_moverect(VTermRect, VTermRect, void*) { return 1; }
  static int on_settermprop(VTermProp prop, VTermValue* val, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (prop == VTERM_PROP_TITLE) self->title = val->string ? val->string : "";
    if (prop == VTERM_PROP_ALTSCREEN) self->altscreen = val->boolean;
    return 1;
  }
  static int on_pushline(int cols, const VTermScreenCell* cells, void* user) {
    auto* self = static_cast<Impl*>(user);
    // This has to come before the size check below: with a limit of 0 an empty deque would count
    // as full, and front() on it is undefined.
    if (self->scrollback_max == 0) return 1;
    // Blanks are cut from the right end only, as inner ones hold the later cells in their columns.
    // "ab" on 80 columns keeps 2 cells, an empty line none.
    int used = cols;
    while (used > 0 && is_blank(cells[used - 1])) --used;
    if (self->scrollback.size() >= self->scrollback_max) {
      // Reuse the oldest line's storage for the newest.
      auto line = std::move(self->scrollback.front());
      self->scrollback.pop_front();
      line.assign(cells, cells + used);
      self->scrollback.push_back(std::move(line));
    } else {
      self->scrollback.emplace_back(cells, cells + used);
    }
    return 1;
  }
  // The library asks for a line back when the screen grows taller. The newest line is handed over
  // and leaves the scrollback, so it is not counted both there and on the screen; 0 says that
  // there is none.
  static int on_popline(int cols, VTermScreenCell* cells, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (self->scrollback.empty()) return 0;
    const auto& line = self->scrollback.back();
    VTermScreenCell blank{};
    // A zeroed colour would read as RGB black, so the padding takes the terminal's default colours
    // to count as blank again.
    vterm_state_get_default_colors(self->state, &blank.fg, &blank.bg);
    blank.width = 1;
    for (int col = 0; col < cols; ++col)
      cells[col] = static_cast<std::size_t>(col) < line.size() ? line[static_cast<std::size_t>(col)] : blank;
    self->scrollback.pop_back();
    return 1;
  }

  // Filled by position: the null entries are cursor movement, bell and resize. The library keeps
  // the pointer to this table, which therefore must outlive the terminal.
  static constexpr VTermScreenCallbacks kCallbacks = {
      on_damage, on_moverect, nullptr, on_settermprop, nullptr, nullptr, on_pushline, on_popline,
  };

  // Reads the style that the next printed character would get. The value is a union, so the call's
  // result is checked before v is read, and each attribute reads the member that fits its type.
  CellStyle pen() const {
    VTermValue v;
    CellStyle style;
    std::uint16_t attrs = 0;
    if (vterm_state_get_penattr(state, VTERM_ATTR_BOLD, &v) && v.boolean) attrs |= kBold;
    if (vterm_state_get_penattr(state, VTERM_ATTR_ITALIC, &v) && v.boolean) attrs |= kItalic;
    if (vterm_state_get_penattr(state, VTERM_ATTR_UNDERLINE, &v)) {
      if (v.number == VTERM_UNDERLINE_SINGLE) attrs |= kUnderline;
      if (v.number == VTERM_UNDERLINE_DOUBLE) attrs |= kDoubleUnderline;
      if (v.number == VTERM_UNDERLINE_CURLY) attrs |= kCurlyUnderline;
    }
    if (vterm_state_get_penattr(state, VTERM_ATTR_REVERSE, &v) && v.boolean) attrs |= kInverse;
    if (vterm_state_get_penattr(state, VTERM_ATTR_STRIKE, &v) && v.boolean) attrs |= kStrikethrough;
    style.attrs = attrs;
    if (vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &v)) style.foreground = convert_color(v.color, true);
    if (vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &v)) style.background = convert_color(v.color, false);
    return style;
  }

  VTermPos cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(state, &pos);
    return pos;
  }

  void write(std::string_view bytes) {
    // A piece is empty when a mark falls on the last byte, because nothing is left after it.
    if (!bytes.empty()) vterm_input_write(vt, bytes.data(), bytes.size());
  }
};

ReferenceEmulator::ReferenceEmulator(std::uint16_t columns, std::uint16_t rows, std::size_t scrollback_lines)
    : impl_(std::make_unique<Impl>()) {
  auto& s = *impl_;
  s.cols = at_least_one(columns);
  s.rows = at_least_one(rows);
  s.scrollback_max = scrollback_lines;
  s.tracker.reset_region(s.rows);
  s.vt = vterm_new(s.rows, s.cols);
  vterm_set_utf8(s.vt, 1);
  // Answers to the program's queries are not needed here.
  vterm_output_set_callback(s.vt, [](const char*, std::size_t, void*) {}, nullptr);
  s.state = vterm_obtain_state(s.vt);
  s.screen = vterm_obtain_screen(s.vt);
  vterm_screen_set_callbacks(s.screen, &Impl::kCallbacks, impl_.get());
  // Damage has to arrive cell by cell: wrap_pending compares the last rectangle with one
  // character, and merged rectangles would cover more than that.
  vterm_screen_set_damage_merge(s.screen, VTERM_DAMAGE_CELL);
  // Without an alternate buffer the library refuses the switch and does not report it, so
  // altscreen would stay false.
  vterm_screen_enable_altscreen(s.screen, 1);
  // The reset sets up the library's state and screen before the first input. It comes last so that
  // the callbacks and the alternate buffer are already in place.
  vterm_screen_reset(s.screen, 1);
}

ReferenceEmulator::~ReferenceEmulator() {
  // After a move impl_ is null. Freeing the terminal also frees its state and screen, so those two
  // pointers are not freed themselves.
  if (impl_ && impl_->vt) vterm_free(impl_->vt);
}
ReferenceEmulator::ReferenceEmulator(ReferenceEmulator&&) noexcept = default;
// Written by hand because Impl does not free its terminal: a defaulted assignment would destroy
// the old Impl and leak the library's memory.
ReferenceEmulator& ReferenceEmulator::operator=(ReferenceEmulator&& other) noexcept {
  if (this != &other) {
    if (impl_ && impl_->vt) vterm_free(impl_->vt);
    impl_ = std::move(other.impl_);
  }
  return *this;
}

void ReferenceEmulator::feed(std::string_view input) {
  auto& s = *impl_;
  // The library does not join a character split between two writes; the start waits here.
  std::string joined;
  std::string_view bytes = input;
  if (!s.utf8_carry.empty()) {
    // bytes now points into joined, which has to live until the last write below.
    joined = std::move(s.utf8_carry);
    joined.append(input);
    bytes = joined;
    s.utf8_carry.clear();
  }
  // With "caf\xc3" and then "\xa9!", the first call writes "caf" and holds \xc3, and the second
  // reads "\xc3\xa9!" as a whole. The tracker gets the trimmed bytes too, so its idea of the last
  // byte matches the library's.
  const std::size_t held = unfinished_utf8_tail(bytes);
  if (held > 0) {
    s.utf8_carry.assign(bytes.substr(bytes.size() - held));
    bytes.remove_suffix(held);
  }
  s.marks.clear();
  s.tracker.feed(bytes, s.marks);
  std::size_t done = 0;
  // The emulator reads up to each point where the cursor is saved, so that the saved position
  // is the one the program saw.
  for (const auto& mark : s.marks) {
    // The offset lies just past the saving sequence. For "ab", ESC 7, "c" it is 4: those four
    // bytes are written, the cursor is read at column 2, and "c" follows in the last write.
    s.write(bytes.substr(done, mark.offset - done));
    done = mark.offset;
    if (mark.reset) {
      s.saved.reset();
    } else {
      const VTermPos pos = s.cursor();
      s.saved = SavedCursor{static_cast<std::uint16_t>(pos.row), static_cast<std::uint16_t>(pos.col), s.pen()};
    }
  }
  s.write(bytes.substr(done));
}

void ReferenceEmulator::resize(std::uint16_t columns, std::uint16_t rows) {
  auto& s = *impl_;
  columns = at_least_one(columns);
  rows = at_least_one(rows);
  // An unchanged size must not reach reset_region, which would throw away a scroll region the
  // program has set.
  if (columns == s.cols && rows == s.rows) return;
  s.tracker.reset_region(rows);
  s.cols = columns;
  s.rows = rows;
  // Rows come first here. The call may run on_pushline or on_popline, as lines leave a screen that
  // gets shorter or return to one that gets taller.
  vterm_set_size(s.vt, rows, columns);
  vterm_screen_flush_damage(s.screen);
}

std::uint16_t ReferenceEmulator::columns() const { return impl_->cols; }
std::uint16_t ReferenceEmulator::rows() const { return impl_->rows; }
// The primary screen's lines stay stored while the alternate screen is shown and count again once
// it is left.
std::size_t ReferenceEmulator::scrollback_size() const { return impl_->altscreen ? 0 : impl_->scrollback.size(); }

std::vector<StyledCell> ReferenceEmulator::screen_row(std::uint16_t row) const {
  const auto& s = *impl_;
  std::vector<VTermScreenCell> cells(s.cols);
  for (int col = 0; col < s.cols; ++col) vterm_screen_get_cell(s.screen, VTermPos{row, col}, &cells[col]);
  std::vector<StyledCell> out;
  out.reserve(s.cols);
  append_cells(cells.data(), s.cols, out);
  return out;
}

bool ReferenceEmulator::ends_in_wide_spacer(std::uint16_t row) const {
  const auto& s = *impl_;
  // A wide character that fills the last column starts one before it, at column 2 of 4; a single
  // column has no room for one.
  if (s.cols < 2) return false;
  VTermScreenCell cell;
  vterm_screen_get_cell(s.screen, VTermPos{row, s.cols - 2}, &cell);
  return cell.width == 2;
}

std::vector<std::vector<StyledCell>> ReferenceEmulator::grid_rows() const {
  const auto& s = *impl_;
  std::vector<std::vector<StyledCell>> out;
  // The alternate screen has no scrollback of its own.
  if (!s.altscreen) {
    out.reserve(s.scrollback.size() + s.rows);
    for (const auto& line : s.scrollback) {
      auto& row = out.emplace_back();
      append_cells(line.data(), static_cast<int>(line.size()), row);
      // Trimmed blanks are given back so that every row has the screen's width.
      int width = 0;
      // Columns are counted, not cells. At 10 columns a line with "a" and one wide character has
      // width 3 and gets 7 blanks.
      for (const auto& c : row) width += c.width;
      for (; width < s.cols; ++width) row.emplace_back();
    }
  }
  for (std::uint16_t r = 0; r < s.rows; ++r) out.push_back(screen_row(r));
  return out;
}

ScreenCursor ReferenceEmulator::cursor() const {
  const VTermPos pos = impl_->cursor();
  // With a wrap pending the cursor sits on the last column (the library keeps it on the first
  // column of a wide character there).
  const int column = wrap_pending() ? impl_->cols - 1 : pos.col;
  return {static_cast<std::uint16_t>(pos.row), static_cast<std::uint16_t>(column)};
}

CellStyle ReferenceEmulator::template_style() const { return impl_->pen(); }

bool ReferenceEmulator::wrap_pending() const {
  const auto& s = *impl_;
  // The library keeps this to itself; it is pending exactly when the last thing written was a
  // printed character that reached the last column with auto-wrap on (the cursor then stays on
  // that character's first column).
  const VTermPos pos = s.cursor();
  // With 4 columns, "abcd" leaves damage over columns 3 to 4 and the cursor on 3, so the wrap is
  // pending. After "abc" the damage ends at 3 and it is not. The cursor comparison rejects damage
  // somewhere else, and last_was_print rejects an erase or a cursor movement that ends in the same
  // place.
  return s.tracker.last_was_print() && s.tracker.modes().auto_wrap && s.last_damage.end_col == s.cols &&
         s.last_damage.start_row == pos.row && s.last_damage.start_col == pos.col;
}

const std::optional<SavedCursor>& ReferenceEmulator::saved_cursor() const { return impl_->saved; }
const TerminalModes& ReferenceEmulator::modes() const { return impl_->tracker.modes(); }
CursorStyle ReferenceEmulator::cursor_style() const {
  return impl_->tracker.modes().cursor_style.value_or(CursorStyle{});
}
const ScrollRegion& ReferenceEmulator::region() const { return impl_->tracker.region(); }
const std::string& ReferenceEmulator::title() const { return impl_->title; }
bool ReferenceEmulator::alternate_screen_active() const { return impl_->altscreen; }

void ReferenceEmulator::leave_alternate_screen() {
  // Written straight to the library, past the tracker, so the modes and saved cursor stay as the
  // program left them. The library's callback clears altscreen during the write.
  if (impl_->altscreen) impl_->write("\x1b[?1049l");
}

}  // namespace wendro::terminal::reference
