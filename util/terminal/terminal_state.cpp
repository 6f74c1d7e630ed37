/*
 * Interprets terminal output and keeps the screen it produces. feed hands bytes to libvterm's
 * parser, whose callbacks pass text, controls and sequences to the on_ methods, and these change
 * the grid, the cursor and the pen. Rows and columns count from 0, and the end of a range is
 * exclusive. Two kinds of state run side by side: the working values that steer drawing, such as
 * pos_ and scroll_top_, and the records modes_, region_ and saved_report_ kept for reading back.
 * at_phantom_ marks a pending wrap: the last column is filled, and the next character moves to a
 * new row first.
 */
#include "util/terminal/terminal_state.hpp"

#include <vterm.h>

#include <algorithm>
#include <cstring>

#include "util/terminal/char_width.hpp"
#include "util/terminal/mode_record.hpp"
#include "util/terminal/utf8_tail.hpp"

namespace wendro::terminal {
namespace {

constexpr std::size_t kMaxCharsPerCell = 6;  // a character and up to five zero-width code points
constexpr std::size_t kMaxParams = 16;

std::uint16_t at_least_one(std::uint16_t n) { return n == 0 ? 1 : n; }

// The DEC special graphics set: line drawing and a few symbols in place of 0x60 to 0x7e.
constexpr char32_t kDecGraphics[] = {
    0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B, 0x2518,
    0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524,
    0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
};

bool printable_ascii(unsigned char c) { return c >= 0x20 && c < 0x7f; }

// Where the printable ASCII from `i` on ends; eight bytes are looked at a time.
std::size_t printable_ascii_end(const char* bytes, std::size_t i, std::size_t len) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  while (i + 8 <= len) {
    std::uint64_t w;
    // Copied because the text may start at an address that is not aligned for a 64-bit read.
    std::memcpy(&w, bytes + i, 8);
    // A byte below 0x20, or one that is 0x7f or above (the second test may also flag the byte
    // after such a one; the bytes are then looked at one by one).
    const std::uint64_t low = (w - kOnes * 0x20) & ~w & kHigh;
    // Adding one to each byte lifts 0x7f to 0x80 and so sets its high bit, while 0x7e only becomes
    // 0x7f; bytes from 0x80 up have the bit already.
    const std::uint64_t high = (w | (w + kOnes)) & kHigh;
    if ((low | high) != 0) break;
    i += 8;
  }
  while (i < len && printable_ascii(static_cast<unsigned char>(bytes[i]))) ++i;
  return i;
}

// v0 is the palette index of an indexed colour and the red part of an RGB one. A default colour
// carries no value, so the caller has to say which of the two defaults is meant.
Color to_color(const PenColor& c, bool foreground) {
  switch (c.kind) {
    case PenColor::Indexed: return Color::indexed(c.v0);
    case PenColor::Rgb: return Color::rgb(c.v0, c.v1, c.v2);
    default: return Color::named(foreground ? Color::kDefaultForeground : Color::kDefaultBackground);
  }
}

PenColor indexed(int n) { return {PenColor::Indexed, static_cast<std::uint8_t>(n), 0, 0}; }

// The parameters of a control sequence without their sub-parameters, a missing one as 0.
std::vector<unsigned> main_params(const TerminalState::Param* args, int count) {
  // A parameter's more flag says that the next one is its sub-parameter: "4:3;1" gives 4 and 1.
  std::vector<unsigned> out;
  bool sub = false;
  for (int i = 0; i < count; ++i) {
    if (!sub) out.push_back(args[i].value < 0 ? 0u : static_cast<unsigned>(args[i].value));
    sub = args[i].more;
  }
  // There is at least one element, so callers may read the first without a check.
  if (out.empty()) out.push_back(0);
  return out;
}

}  // namespace

// The emulator library's escape-sequence parser, its callbacks handing each piece to the state.
struct TerminalState::Parser {
  // Created in the state's constructor and freed in its destructor; this struct does not free it
  // itself.
  VTerm* vt = nullptr;

  static TerminalState* self(void* user) { return static_cast<TerminalState*>(user); }
  // Leaders and intermediates are mostly absent: no length to count then.
  static std::string_view text_of(const char* s) { return s && s[0] ? std::string_view(s) : std::string_view(); }
  // The result is the number of bytes used. The library goes on from there, which lets on_text
  // stop in front of a byte it does not handle.
  static int text(const char* bytes, std::size_t len, void* user) {
    return static_cast<int>(self(user)->on_text(bytes, len));
  }
  static int control(unsigned char c, void* user) {
    self(user)->on_control(c);
    return 1;
  }
  static int escape(const char* bytes, std::size_t len, void* user) {
    self(user)->on_escape({bytes, len});
    return 1;
  }
  static int csi(const char* leader, const long args[], int argcount, const char* intermed, char command,
                 void* user) {
    Param params[kMaxParams];  // only the first `n` are set
    // Parameters beyond the array are dropped. A missing one is stored as -1, so that each command
    // can tell it from a written 0 and choose its own default.
    const int n = std::min<int>(argcount, static_cast<int>(kMaxParams));
    // Values past any screen size are cut to 65535, so that cursor sums cannot overflow.
    for (int i = 0; i < n; ++i)
      params[i] = {CSI_ARG_IS_MISSING(args[i]) ? -1 : static_cast<int>(std::min<long>(CSI_ARG(args[i]), 0xFFFF)),
                   CSI_ARG_HAS_MORE(args[i]) != 0};
    self(user)->on_csi(text_of(leader), params, n, text_of(intermed), command);
    return 1;
  }
  static int osc(const char* command, std::size_t len, void* user) {
    self(user)->on_osc({command, len});
    return 1;
  }
  // Device control strings are swallowed without effect.
  static int dcs(const char*, std::size_t, void*) { return 1; }

  static constexpr VTermParserCallbacks kCallbacks = {text, control, escape, csi, osc, dcs, nullptr};

  void write(std::string_view bytes) const {
    if (!bytes.empty()) vterm_input_write(vt, bytes.data(), bytes.size());
  }
};

TerminalState::TerminalState(std::uint16_t columns, std::uint16_t rows, std::size_t scrollback_lines)
    : parser_(std::make_unique<Parser>()),
      grid_(at_least_one(columns), at_least_one(rows), scrollback_lines),
      cols_(at_least_one(columns)),
      rows_(at_least_one(rows)) {
  parser_->vt = vterm_new(rows_, cols_);
  // In UTF-8 mode the library passes bytes from 0x80 up as text instead of reading some of them as
  // control codes.
  vterm_set_utf8(parser_->vt, 1);
  // Answers to the program's queries are not needed here.
  vterm_output_set_callback(parser_->vt, [](const char*, std::size_t, void*) {}, nullptr);
  // The library keeps this pointer for its callbacks, so the object has to stay at the same
  // address as long as the parser lives.
  vterm_parser_set_callbacks(parser_->vt, &Parser::kCallbacks, this);
  region_ = {static_cast<std::uint16_t>(rows_), 0, static_cast<std::uint16_t>(rows_)};
  // Needs cols_, rows_ and the grid: it lays out the tab stops and erases every row.
  reset(true);
}

TerminalState::~TerminalState() { vterm_free(parser_->vt); }

void TerminalState::feed(std::string_view input) {
  // A character split between two writes waits here for its last bytes.
  std::string joined;
  std::string_view bytes = input;
  if (!utf8_carry_.empty()) {
    joined = std::move(utf8_carry_);
    joined.append(input);
    bytes = joined;
    // A moved-from string has no defined content, so it is emptied before it is used again.
    utf8_carry_.clear();
  }
  // The character 0xC3 0xA9 cut after its first byte is an example: 0xC3 stays here and is put in
  // front of the next input.
  const std::size_t held = unfinished_utf8_tail(bytes);
  if (held > 0) {
    utf8_carry_.assign(bytes.substr(bytes.size() - held));
    bytes.remove_suffix(held);
  }
  parser_->write(bytes);
}

// Goes through the parser like a program's own sequence, so the cursor is restored and the mode
// recorded in the same way.
void TerminalState::leave_alternate_screen() {
  if (grid_.alternate()) parser_->write("\x1b[?1049l");
}

CellStyle TerminalState::pen_style() const {
  return {to_color(pen_.fg, true), to_color(pen_.bg, false), std::nullopt, pen_.attrs};
}

// Takes the position from before an operation and drops a pending wrap if the cursor is now
// elsewhere. A move that ends where it began is not noticed here, so on_csi clears the flag itself
// for cursor commands.
void TerminalState::moved_from(CursorPos old) {
  if (pos_ != old) at_phantom_ = false;
}

// On the last row of the scroll region the region scrolls and the cursor stays. On any other row
// the cursor goes down, and on the last screen row below a region nothing happens: with a region
// of rows 0 to 9 on 24 rows, row 9 scrolls and row 23 stays put.
void TerminalState::linefeed() {
  if (pos_.row == bottom() - 1) {
    grid_.scroll_rows(scroll_top_, bottom(), 1, pen_);
  } else if (pos_.row < rows_ - 1) {
    ++pos_.row;
  }
}

// Walks column by column and counts only the stops it meets: with stops every eight columns, two
// tabs from column 3 end at column 16. Without enough stops it ends at the edge of the screen.
void TerminalState::tab(int count, int direction) {
  while (count > 0) {
    if (direction > 0) {
      if (pos_.col >= cols_ - 1) return;
      ++pos_.col;
    } else {
      if (pos_.col < 1) return;
      --pos_.col;
    }
    if (tabstops_[static_cast<std::size_t>(pos_.col)]) --count;
  }
}

// The cell holds the first code point; further ones are interned together with the link, and the
// cell keeps the resulting number. A single code point uses the number made when the link started,
// which saves a lookup for each character.
void TerminalState::put_glyph(const std::u32string& chars, int width, CursorPos at) {
  const std::size_t n = std::min<std::size_t>(chars.size(), kMaxCharsPerCell);
  const std::uint16_t extra = n > 1 ? grid_.intern_extra(chars.substr(1, n - 1), link_) : link_extra_;
  grid_.put(at.row, at.col, chars[0], extra, width, pen_);
}

// Writes one code point and keeps in `group` the character it went into, so that a zero-width one
// coming next can be added and the cell written again. on_text carries the group over to the next
// run through combine_.
void TerminalState::print(char32_t cp, Combine& group, bool& have_group, bool run_start) {
  const int width = char_width(cp);
  if (width == 0) {
    // A zero-width code point joins the character before it: the last one printed by this
    // run, or at the start of a run the last one of the previous run, if the cursor has not
    // moved since.
    if (!have_group && run_start && !combine_.chars.empty() && pos_.row == combine_.pos.row &&
        pos_.col == combine_.pos.col + combine_.width) {
      group = combine_;
      have_group = true;
    }
    if (have_group) {
      // A cell keeps the first few; the rest are dropped.
      if (group.chars.size() < kMaxCharsPerCell) {
        group.chars.push_back(cp);
        put_glyph(group.chars, group.width, group.pos);
      }
      return;
    }
  }
  // A character of width 2 at column 79 of 80 does not fit (79 + 2 > 80) and moves to the next row
  // even without a pending wrap.
  if (at_phantom_ || pos_.col + width > cols_) {
    linefeed();
    pos_.col = 0;
    at_phantom_ = false;
  }
  if (insert_) grid_.scroll_cells(pos_.row, pos_.col, cols_, -1, pen_);
  // Taken after the wrap, so that later zero-width code points rewrite the right cell.
  group.pos = pos_;
  group.width = width;
  group.chars.assign(1, cp);
  have_group = true;
  put_glyph(group.chars, width, pos_);
  // A character that reaches the last column leaves the cursor where it is, and the wrap is only
  // noted. With auto-wrap off nothing is noted, and a narrow character coming next is written at
  // the same position.
  if (pos_.col + width >= cols_) {
    if (autowrap_) at_phantom_ = true;
  } else {
    pos_.col += width;
  }
}

// Gives plain ASCII the same treatment as print, but writes whole stretches straight into the row.
// Returns the position of the last character, which is not always one left of the cursor, so that
// a zero-width code point can still join it.
CursorPos TerminalState::print_ascii(const char* bytes, std::size_t len) {
  Row* row = &grid_.row(pos_.row);
  CursorPos last = pos_;
  const Cell blank{0, pen_.fg, pen_.bg, pen_.attrs, link_extra_};
  std::size_t i = 0;
  // Each turn fills at most the rest of one row: with auto-wrap on and insert mode off, 100 bytes
  // from column 70 of 80 go out as 10, 80 and 10.
  while (i < len) {
    if (at_phantom_) {
      linefeed();
      pos_.col = 0;
      at_phantom_ = false;
      // The cursor may be on another row now, or the rows may have scrolled, so the old pointer
      // must not be used any more.
      row = &grid_.row(pos_.row);
    }
    const auto col = static_cast<std::size_t>(pos_.col);
    // Without insert mode a stretch of text is a copy into the row up to its last column.
    const std::size_t n = insert_ ? 1 : std::min(len - i, static_cast<std::size_t>(cols_) - col);
    if (insert_) grid_.scroll_cells(pos_.row, pos_.col, cols_, -1, pen_);
    // A write that starts beyond the used part has the row materialized up to there first; `used`
    // then grows to the end of the write and is not made smaller here.
    if (col > row->used) row->materialize(col);
    Cell* out = row->cells.data() + col;
    for (std::size_t k = 0; k < n; ++k) {
      out[k] = blank;
      out[k].ch = static_cast<unsigned char>(bytes[i + k]);
    }
    if (row->used < col + n) row->used = static_cast<std::uint16_t>(col + n);
    i += n;
    if (col + n >= static_cast<std::size_t>(cols_)) {
      pos_.col = cols_ - 1;
      if (autowrap_) {
        at_phantom_ = true;
      } else if (i < len) {
        // Without auto-wrap the rest lands on the last column, the last character staying.
        out[n - 1].ch = static_cast<unsigned char>(bytes[len - 1]);
        i = len;
      }
    } else {
      pos_.col = static_cast<int>(col + n);
    }
    last = {pos_.row, static_cast<int>(std::min(col + n - 1, static_cast<std::size_t>(cols_) - 1))};
  }
  return last;
}

// Prints bytes up to the first one it cannot handle and returns how many it took. The first byte
// chooses between UTF-8 decoding and a designated character set for the whole run.
std::size_t TerminalState::on_text(const char* bytes, std::size_t len) {
  if (len == 0) return 0;
  Combine group;
  bool have_group = false;
  // True until something is printed; only then may a zero-width code point join the last character
  // of the previous run.
  bool run_start = true;
  std::size_t i = 0;
  const auto first = static_cast<unsigned char>(bytes[0]);
  // Slot 4 is not one of the four sets a program can designate: a run starting with a byte from
  // 0x80 up is read as UTF-8 whatever set is in use, with a decoder of its own.
  const int set = first >= 0x80 ? 4 : gl_;
  if (set == 4 || charsets_[static_cast<std::size_t>(set)] == Charset::Utf8) {
    Utf8Decoder& d = decoders_[static_cast<std::size_t>(set)];
    while (i < len) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      if (c < 0x20 || c == 0x7f) break;
      if (c < 0x7f && d.remaining == 0) {
        const std::size_t end = printable_ascii_end(bytes, i + 1, len);
        // The whole stretch is printed at once, and its last character becomes the group, so that
        // an accent following "e" is added to that "e".
        group.pos = print_ascii(bytes + i, end - i);
        group.width = 1;
        group.chars.assign(1, static_cast<char32_t>(static_cast<unsigned char>(bytes[end - 1])));
        have_group = true;
        run_start = false;
        i = end;
        continue;
      }
      if (c < 0x7f) {
        // A character broken off by plain text; the text is read next.
        d.remaining = 0;
        print(0xFFFD, group, have_group, run_start);
        run_start = false;
        continue;
      }
      ++i;
      if (c < 0xC0) {
        if (d.remaining == 0) {
          print(0xFFFD, group, have_group, run_start);
          run_start = false;
          continue;
        }
        // Each continuation byte adds six bits: 0xE2 0x82 0xAC goes from 0x2 to 0x82 to 0x20AC.
        d.cp = (d.cp << 6) | (c & 0x3F);
        if (--d.remaining > 0) continue;
        std::uint32_t cp = d.cp;
        // The least value that needs each length, indexed by the number of bytes. 0xC0 0x80
        // decodes to 0 in two bytes, below 0x80, and is replaced, as are surrogates and values
        // above 0x10FFFF.
        static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
        if (cp < kLeast[d.total] || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF || cp > 0x10FFFF)
          cp = 0xFFFD;
        print(cp, group, have_group, run_start);
        run_start = false;
        continue;
      }
      // A new lead byte while continuation bytes are still due: the broken character gives one
      // replacement, then the new one starts.
      if (d.remaining > 0) {
        print(0xFFFD, group, have_group, run_start);
        run_start = false;
      }
      // Sets the value bits of the lead byte, the bytes still to come and the total length. The
      // forms of five and six bytes are read to their end although none is valid, so each gives
      // one replacement character and not one per byte.
      if (c < 0xE0) {
        d = {c & 0x1Fu, 1, 2};
      } else if (c < 0xF0) {
        d = {c & 0x0Fu, 2, 3};
      } else if (c < 0xF8) {
        d = {c & 0x07u, 3, 4};
      } else if (c < 0xFC) {
        d = {c & 0x03u, 4, 5};
      } else if (c < 0xFE) {
        d = {c & 0x01u, 5, 6};
      } else {
        d.remaining = 0;
        print(0xFFFD, group, have_group, run_start);
        run_start = false;
      }
    }
  } else {
    const Charset charset = charsets_[static_cast<std::size_t>(gl_)];
    for (; i < len; ++i) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      // Stops at a byte from 0x80 up as well; the next run then starts with it and is read as
      // UTF-8.
      if (c < 0x20 || c >= 0x7f) break;
      char32_t cp = c;
      // The byte is at most 0x7e here, so the index stays within the table's 31 entries: 'q' is
      // 0x71, entry 17, which is U+2500.
      if (charset == Charset::DecGraphics && c >= 0x60) cp = kDecGraphics[c - 0x60];
      if (charset == Charset::British && c == '#') cp = 0x00A3;
      print(cp, group, have_group, run_start);
      run_start = false;
    }
  }
  // A run that printed nothing keeps the earlier character available for joining.
  if (have_group) combine_ = std::move(group);
  return i;
}

void TerminalState::on_control(unsigned char control) {
  const CursorPos old = pos_;
  switch (control) {
    case 0x08:
      if (pos_.col > 0) --pos_.col;
      break;
    case 0x09: tab(1, +1); break;
    case 0x0a:
    case 0x0b:
    case 0x0c:
      linefeed();
      // In newline mode a line feed returns to the first column as well.
      if (newline_) pos_.col = 0;
      break;
    case 0x0d: pos_.col = 0; break;
    case 0x0e: gl_ = 1; break;
    case 0x0f: gl_ = 0; break;
    // The library turns the two-byte forms into these codes by adding 0x40 to the second byte: ESC
    // D arrives as 0x84, ESC M as 0x8d.
    case 0x84: linefeed(); break;  // IND
    case 0x85:                     // NEL
      linefeed();
      pos_.col = 0;
      break;
    case 0x88: tabstops_[static_cast<std::size_t>(pos_.col)] = true; break;  // HTS
    case 0x8d:                                                              // RI
      // The reverse of linefeed: on the top row of the region its content moves down, elsewhere
      // the cursor goes up as far as row 0.
      if (pos_.row == scroll_top_) {
        grid_.scroll_rows(scroll_top_, bottom(), -1, pen_);
      } else if (pos_.row > 0) {
        --pos_.row;
      }
      break;
    default: return;
  }
  moved_from(old);
}

void TerminalState::on_escape(std::string_view bytes) {
  if (bytes.size() == 2) {
    if (bytes[0] >= '(' && bytes[0] <= '+') {
      // The bytes ( ) * + choose sets 0 to 3. A final byte not listed here leaves the set as it
      // was.
      auto& set = charsets_[static_cast<std::size_t>(bytes[0] - '(')];
      if (bytes[1] == 'B') set = Charset::Ascii;
      if (bytes[1] == '0') set = Charset::DecGraphics;
      if (bytes[1] == 'A') set = Charset::British;
    } else if (bytes == "#8") {
      // Screen alignment: every cell an E.
      for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < cols_; ++c) grid_.put(r, c, U'E', 0, 1, pen_);
    }
    return;
  }
  if (bytes.size() != 1) return;
  switch (bytes[0]) {
    case '7':
      // Saved twice: the first copy is what restore_cursor uses, the second is the record for
      // reading back.
      save_cursor();
      record_saved_cursor();
      break;
    case '8': restore_cursor(); break;
    case '=': modes_.app_keypad = true; break;
    case '>': modes_.app_keypad = false; break;
    case 'c': {
      // reset covers only the working state, so the records are put back separately below.
      reset(true);
      modes_ = {};
      region_ = {static_cast<std::uint16_t>(rows_), 0, static_cast<std::uint16_t>(rows_)};
      saved_report_.reset();
      break;
    }
    default: break;
  }
}

void TerminalState::on_osc(std::string_view command) {
  if (command.starts_with("0;") || command.starts_with("2;")) title_.assign(command.substr(2));
  if (command.starts_with("8;")) start_link(command.substr(2));
}

void TerminalState::start_link(std::string_view params_and_uri) {
  // "params;URI": the params are key=value pairs split by ":", of which only the id counts. An
  // empty URI ends the link.
  const auto semicolon = params_and_uri.find(';');
  if (semicolon == std::string_view::npos) return;
  const std::string_view params = params_and_uri.substr(0, semicolon);
  const std::string_view uri = params_and_uri.substr(semicolon + 1);
  // The old link ends whether a new one follows or not; only a command without a semicolon leaves
  // it running.
  link_.reset();
  link_extra_ = 0;
  if (uri.empty()) return;
  auto link = std::make_shared<Link>();
  link->uri.assign(uri);
  // "id=a:x=1" is read as "id=a" and "x=1". The last pair ends at the size of the string, so the
  // start then passes it and the loop ends; of several ids the last one counts.
  for (std::size_t start = 0; start <= params.size();) {
    const auto end = std::min(params.find(':', start), params.size());
    const std::string_view pair = params.substr(start, end - start);
    if (pair.starts_with("id=")) link->id.assign(pair.substr(3));
    start = end + 1;
  }
  // A number of its own keeps two links without an id apart even if their URIs are equal.
  if (link->id.empty()) {
    link->id = std::to_string(++generated_links_);
    link->generated_id = true;
  }
  link_ = std::move(link);
  // Interned once here; every character printed under the link reuses the number.
  link_extra_ = grid_.intern_extra({}, link_);
}

// An empty range does nothing, which erasing below the cursor relies on when the cursor is on the
// last row.
void TerminalState::erase_rows(int top, int bottom_row) {
  for (int r = top; r < bottom_row; ++r) grid_.erase(r, 0, cols_, pen_);
}

void TerminalState::set_alternate(bool on) {
  // The switch comes first, so that the erase clears the alternate screen and not the primary one.
  // Leaving erases nothing.
  grid_.set_alternate(on);
  if (on) erase_rows(0, rows_);
}

// There is one slot for ESC 7, CSI s and the modes 1048 and 1049, so a later save replaces an
// earlier one. Position and pen are kept, but not the character sets or origin mode.
void TerminalState::save_cursor() {
  saved_pos_ = pos_;
  saved_pen_ = pen_;
}

void TerminalState::restore_cursor() {
  const CursorPos old = pos_;
  // The screen may have become smaller since the save.
  pos_.row = std::clamp(saved_pos_.row, 0, rows_ - 1);
  pos_.col = std::clamp(saved_pos_.col, 0, cols_ - 1);
  pen_ = saved_pen_;
  moved_from(old);
}

void TerminalState::record_saved_cursor() {
  saved_report_ = SavedCursor{static_cast<std::uint16_t>(pos_.row), static_cast<std::uint16_t>(pos_.col), pen_style()};
}

void TerminalState::reset(bool hard) {
  scroll_top_ = 0;
  // -1 stands for the last row of the screen, so a full-height region follows a resize without
  // being changed.
  scroll_bottom_ = -1;
  autowrap_ = true;
  insert_ = newline_ = origin_ = false;
  tabstops_.assign(static_cast<std::size_t>(cols_), false);
  for (std::size_t c = 0; c < tabstops_.size(); c += 8) tabstops_[c] = true;
  pen_ = {};
  charsets_.fill(Charset::Utf8);
  for (std::size_t i = 0; i < 4; ++i) decoders_[i] = {};
  gl_ = 0;
  if (hard) {
    link_.reset();
    link_extra_ = 0;
    pos_ = {};
    at_phantom_ = false;
    // Comes after the pen was reset, because erased cells are given the pen.
    erase_rows(0, rows_);
  }
}

void TerminalState::select_graphic_rendition(const Param* args, int count) {
  // A sequence without parameters means the same as a single 0.
  if (count == 0) pen_ = {};
  constexpr std::uint16_t kAnyUnderline =
      kUnderline | kDoubleUnderline | kCurlyUnderline | kDottedUnderline | kDashedUnderline;
  // A cell has at most one kind of underline, so all the kinds are cleared before one is set.
  auto underline = [&](std::uint16_t kind) { pen_.attrs = static_cast<std::uint16_t>((pen_.attrs & ~kAnyUnderline) | kind); };
  auto set = [&](std::uint16_t attr, bool on) {
    pen_.attrs = static_cast<std::uint16_t>(on ? pen_.attrs | attr : pen_.attrs & ~attr);
  };
  // An extended colour (38 and 48): its parameters start at `i`; returns how many it took.
  auto extended = [&](int i, PenColor& color) -> int {
    if (i >= count) return 0;
    const int rest = count - i - 1;
    const Param* p = args + i + 1;
    // A missing component counts as 255, and a value above 255 keeps its low eight bits, so 256
    // becomes 0.
    auto component = [](const Param& q) { return static_cast<std::uint8_t>(q.value < 0 ? 0xFF : q.value & 0xFF); };
    switch (args[i].value) {
      case 2:
        // A colour that is cut short takes all that is left, so that its numbers are not read as
        // attributes.
        if (rest < 3) return 1 + rest;
        color = {PenColor::Rgb, component(p[0]), component(p[1]), component(p[2])};
        return 4;
      case 5:
        if (rest == 0 || p[0].value < 0) return 1 + (rest ? 1 : 0);
        color = indexed(p[0].value & 0xFF);
        // For "38;5;196;1" this moves the index from 38 to 196; the end of the main loop steps
        // past it, and 1 is read as bold.
        return 2;
      default: return 1;
    }
  };
  int i = 0;
  while (i < count) {
    const int a = args[i].value;
    switch (a) {
      case -1:
      case 0: pen_ = {}; break;
      case 1: set(kBold, true); break;
      case 2: set(kDim, true); break;
      case 3: set(kItalic, true); break;
      case 4:
        underline(kUnderline);
        // Only a sub-parameter chooses the kind: "4:3" is a curly underline, while "4;3" is a
        // plain underline and italic.
        if (args[i].more && i + 1 < count) {
          ++i;
          switch (args[i].value) {
            case 0: underline(0); break;
            case 1: underline(kUnderline); break;
            case 2: underline(kDoubleUnderline); break;
            case 3: underline(kCurlyUnderline); break;
            case 4: underline(kDottedUnderline); break;
            case 5: underline(kDashedUnderline); break;
            default: break;
          }
        }
        break;
      case 7: set(kInverse, true); break;
      case 8: set(kHidden, true); break;
      case 9: set(kStrikethrough, true); break;
      case 21: underline(kDoubleUnderline); break;
      // Bold and dim have no separate codes to end them, so both go.
      case 22: set(kBold | kDim, false); break;
      case 23: set(kItalic, false); break;
      case 24: underline(0); break;
      case 27: set(kInverse, false); break;
      case 28: set(kHidden, false); break;
      case 29: set(kStrikethrough, false); break;
      case 38: i += extended(i + 1, pen_.fg); break;
      case 39: pen_.fg = {}; break;
      case 48: i += extended(i + 1, pen_.bg); break;
      case 49: pen_.bg = {}; break;
      default:
        if (a >= 30 && a <= 37) pen_.fg = indexed(a - 30);
        if (a >= 40 && a <= 47) pen_.bg = indexed(a - 40);
        // The bright colours are palette entries 8 to 15: 91 gives 9.
        if (a >= 90 && a <= 97) pen_.fg = indexed(a - 90 + 8);
        if (a >= 100 && a <= 107) pen_.bg = indexed(a - 100 + 8);
        break;
    }
    // Whatever sub-parameters are left belong to the parameter just read.
    while (i < count && args[i++].more) {
    }
  }
}

void TerminalState::set_mode(int mode, bool on) {
  if (mode == 4) insert_ = on;
  if (mode == 20) newline_ = on;
}

void TerminalState::set_private_mode(int mode, bool on) {
  switch (mode) {
    case 6:
      origin_ = on;
      pos_ = {origin_ ? scroll_top_ : 0, 0};
      // Cleared here because the cursor may have been at this very position already, and then a
      // comparison would see no move.
      at_phantom_ = false;
      break;
    case 7: autowrap_ = on; break;
    case 1047: set_alternate(on); break;
    case 1048:
      if (on) {
        save_cursor();
      } else {
        restore_cursor();
      }
      break;
    // Combines 1047 and 1048. Switching screens does not move the cursor, so the position saved is
    // the one from the primary screen when coming from there.
    case 1049:
      set_alternate(on);
      if (on) {
        save_cursor();
      } else {
        restore_cursor();
      }
      break;
    default: break;
  }
}

// Works in three steps: the command acts, the cursor is brought back within its limits, and the
// records are updated. The commands may therefore leave pos_ outside the screen for a moment, and
// the clamp near the end must run for all of them.
void TerminalState::on_csi(std::string_view leader, const Param* args, int count, std::string_view intermediates,
                           char command) {
  const char marker = !leader.empty() && leader[0] >= '<' && leader[0] <= '?' ? leader[0] : '\0';
  const CursorPos old = pos_;
  // Two ways to read a parameter: arg_or replaces only a missing one, while arg_count also turns 0
  // into 1, so that "CSI 0 A" moves up one row.
  auto arg_or = [&](int i, int fallback) { return i < count && args[i].value >= 0 ? args[i].value : fallback; };
  auto arg_count = [&](int i) { return i < count && args[i].value > 0 ? args[i].value : 1; };
  const bool plain = leader.empty() && intermediates.empty();
  const bool private_mode = leader == "?" && intermediates.empty();
  if (plain) {
    switch (command) {
      case '@':
        // A positive count pulls content towards the start of the range, a negative one pushes it
        // away and opens a gap. The row scrolls use the same signs.
        if (cursor_in_region()) grid_.scroll_cells(pos_.row, pos_.col, cols_, -arg_count(0), pen_);
        break;
      case 'A': pos_.row -= arg_count(0); break;
      case 'B': pos_.row += arg_count(0); break;
      case 'C': pos_.col += arg_count(0); break;
      case 'D': pos_.col -= arg_count(0); break;
      case 'E':
        pos_.col = 0;
        pos_.row += arg_count(0);
        break;
      case 'F':
        pos_.col = 0;
        pos_.row -= arg_count(0);
        break;
      case 'G': pos_.col = arg_or(0, 1) - 1; break;
      case 'H':
      case 'f':
        // Positions are written from 1: "5;10" is row 4, column 9. A written 0 gives -1, which the
        // clamp below corrects.
        pos_.row = arg_or(0, 1) - 1;
        pos_.col = arg_or(1, 1) - 1;
        if (origin_) pos_.row += scroll_top_;
        break;
      case 'I': tab(arg_count(0), +1); break;
      case 'L':
        // The range starts at the cursor's row, so the rows above it stay where they are.
        if (cursor_in_region()) grid_.scroll_rows(pos_.row, bottom(), -arg_count(0), pen_);
        break;
      case 'M':
        if (cursor_in_region()) grid_.scroll_rows(pos_.row, bottom(), arg_count(0), pen_);
        break;
      case 'P':
        if (cursor_in_region()) grid_.scroll_cells(pos_.row, pos_.col, cols_, arg_count(0), pen_);
        break;
      case 'S': grid_.scroll_rows(scroll_top_, bottom(), arg_count(0), pen_); break;
      case 'T': grid_.scroll_rows(scroll_top_, bottom(), -arg_count(0), pen_); break;
      case 'X': grid_.erase(pos_.row, pos_.col, std::min(pos_.col + arg_count(0), cols_), pen_); break;
      case 'Z': tab(arg_count(0), -1); break;
      case '`': pos_.col = arg_or(0, 1) - 1; break;
      case 'a': pos_.col += arg_count(0); break;
      case 'd':
        pos_.row = arg_or(0, 1) - 1;
        if (origin_) pos_.row += scroll_top_;
        break;
      case 'e': pos_.row += arg_count(0); break;
      case 'g': {
        const int which = arg_or(0, 0);
        if (which == 0) tabstops_[static_cast<std::size_t>(pos_.col)] = false;
        if (which == 3) std::fill(tabstops_.begin(), tabstops_.end(), false);
        break;
      }
      case 'h':
      case 'l':
        for (int i = 0; i < count; ++i) set_mode(args[i].value, command == 'h');
        break;
      case 'm': select_graphic_rendition(args, count); break;
      // Saving and restoring the cursor as common terminals do without left and right margins.
      case 's': save_cursor(); break;
      case 'u': restore_cursor(); break;
      case 'r': {
        // The top is written from 1 and inclusive, and the bottom needs no change because an
        // inclusive end from 1 is an exclusive one from 0: "5;10" covers rows 4 to 9.
        scroll_top_ = std::clamp(arg_or(0, 1) - 1, 0, rows_);
        scroll_bottom_ = count < 2 || args[1].value < 0 ? -1 : args[1].value;
        // The whole screen is stored as -1, so that it grows with a later resize.
        if (scroll_top_ == 0 && scroll_bottom_ == rows_) {
          scroll_bottom_ = -1;
        } else if (scroll_bottom_ > rows_) {
          scroll_bottom_ = rows_;
        }
        // A region without rows, such as "10;5", falls back to the whole screen.
        if (bottom() <= scroll_top_) {
          scroll_top_ = 0;
          scroll_bottom_ = -1;
        }
        pos_ = {origin_ ? scroll_top_ : 0, 0};
        break;
      }
      default: break;
    }
  } else if (private_mode && (command == 'h' || command == 'l')) {
    for (int i = 0; i < count; ++i) set_private_mode(args[i].value, command == 'h');
  }
  if ((plain || private_mode) && (command == 'J' || command == 'K')) {
    // Erasing ends a pending wrap, as it does on common terminals.
    at_phantom_ = false;
    const int which = arg_or(0, 0);
    if (command == 'K') {
      if (which == 0) grid_.erase(pos_.row, pos_.col, cols_, pen_);
      // The end is exclusive, so the + 1 takes in the cursor's own cell.
      if (which == 1) grid_.erase(pos_.row, 0, pos_.col + 1, pen_);
      if (which == 2) grid_.erase(pos_.row, 0, cols_, pen_);
    } else if (which == 0) {
      grid_.erase(pos_.row, pos_.col, cols_, pen_);
      erase_rows(pos_.row + 1, rows_);
    } else if (which == 1) {
      erase_rows(0, pos_.row);
      grid_.erase(pos_.row, 0, pos_.col + 1, pen_);
    } else if (which == 2) {
      erase_rows(0, rows_);
    }
  }
  // Needed beside the comparison of positions: a move right from the last column is clamped back
  // to the same place but still has to end a pending wrap.
  const bool cursor_move = (command >= 'A' && command <= 'H') || command == 'f' || command == '`' ||
                           command == 'a' || command == 'd' || command == 'e';
  if (plain && cursor_move) at_phantom_ = false;

  if (origin_) {
    // In origin mode the cursor cannot leave the scroll region.
    pos_.row = std::clamp(pos_.row, scroll_top_, bottom() - 1);
  } else {
    pos_.row = std::clamp(pos_.row, 0, rows_ - 1);
  }
  pos_.col = std::clamp(pos_.col, 0, cols_ - 1);
  moved_from(old);

  // What callers read back, by the rules of the output as written.
  const bool no_intermediates = intermediates.empty();
  if (command == 'r' && no_intermediates && !marker) record_region(region_, main_params(args, count));
  if ((command == 'h' || command == 'l') && no_intermediates && (marker == '?' || !marker)) {
    for (unsigned mode : main_params(args, count)) {
      const ModeEffect effect = record_mode(modes_, mode, command == 'h', marker == '?');
      if (effect == ModeEffect::ResetRegion) region_ = {region_.screen_lines, 0, region_.screen_lines};
      if (effect == ModeEffect::SaveCursor) record_saved_cursor();
    }
  }
  if (command == 'q' && intermediates == " " && !marker) record_cursor_style(modes_, main_params(args, count)[0]);
  // With numbers, CSI s sets left and right margins on terminals that have them, so only the bare
  // form is recorded as a save.
  if (command == 's' && no_intermediates && !marker && (count == 0 || (count == 1 && args[0].value < 0)))
    record_saved_cursor();
}

void TerminalState::resize(std::uint16_t columns, std::uint16_t rows) {
  const int new_cols = at_least_one(columns), new_rows = at_least_one(rows);
  const CursorPos old = pos_;
  tabstops_.resize(static_cast<std::size_t>(new_cols), false);
  // Existing stops stay as the program set them and only new columns get the default ones: going
  // from 80 to 100 columns adds 80, 88 and 96.
  for (int c = cols_; c < new_cols; ++c) tabstops_[static_cast<std::size_t>(c)] = c % 8 == 0;
  // -1 already means the last row and needs no change.
  if (scroll_bottom_ > -1) scroll_bottom_ = std::min(scroll_bottom_, new_rows);
  // The grid reports by how many rows the content moved, and the cursor's row is shifted by the
  // same amount below.
  const int moved = grid_.resize(static_cast<std::uint16_t>(new_cols), static_cast<std::uint16_t>(new_rows), pos_.row, pen_);
  cols_ = new_cols;
  rows_ = new_rows;
  // The cursor waited on the old last column, and now there is room after it. From 80 to 100
  // columns it steps from 79 to 80, where the next character belongs, and no wrap is due any more.
  if (at_phantom_ && pos_.col < cols_ - 1) {
    at_phantom_ = false;
    ++pos_.col;
  }
  pos_.row = std::clamp(pos_.row + moved, 0, rows_ - 1);
  pos_.col = std::clamp(pos_.col, 0, cols_ - 1);
  moved_from(old);
  region_ = {static_cast<std::uint16_t>(rows_), 0, static_cast<std::uint16_t>(rows_)};
}

}  // namespace wendro::terminal
