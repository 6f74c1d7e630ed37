#pragma once
// The terminal's state machine: what each printed character, control, escape and control
// sequence does to the cursor, the pen, the modes and the screen grid. The escape-sequence
// parser in front of it is the emulator library's; the library's types stay in the .cpp.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/terminal/cell.hpp"
#include "util/terminal/screen_grid.hpp"

namespace wendro::terminal {

struct CursorPos {
  int row = 0;
  int col = 0;
  friend bool operator==(const CursorPos&, const CursorPos&) = default;
};

class TerminalState {
 public:
  TerminalState(std::uint16_t columns, std::uint16_t rows, std::size_t scrollback_lines);
  ~TerminalState();
  TerminalState(const TerminalState&) = delete;
  TerminalState& operator=(const TerminalState&) = delete;

  // Runs the bytes through the parser. A character split between two calls is joined.
  void feed(std::string_view bytes);
  void resize(std::uint16_t columns, std::uint16_t rows);
  void leave_alternate_screen();

  const ScreenGrid& grid() const { return grid_; }
  CursorPos cursor() const { return pos_; }
  bool wrap_pending() const { return at_phantom_; }
  const Pen& pen() const { return pen_; }
  const std::string& title() const { return title_; }
  // What callers read back: the modes and the region as the output set them, and where the
  // cursor was last saved.
  const TerminalModes& modes() const { return modes_; }
  const ScrollRegion& region() const { return region_; }
  const std::optional<SavedCursor>& saved_cursor() const { return saved_report_; }
  CellStyle pen_style() const;

  // Parser callbacks (public for the glue in the .cpp).
  struct Param {
    int value;  // -1: missing
    bool more;  // a sub-parameter follows (":")
  };
  std::size_t on_text(const char* bytes, std::size_t len);
  void on_control(unsigned char control);
  void on_escape(std::string_view bytes);
  void on_csi(std::string_view leader, const Param* args, int count, std::string_view intermediates, char command);
  void on_osc(std::string_view command);

 private:
  enum class Charset : std::uint8_t { Utf8, Ascii, DecGraphics, British };
  struct Utf8Decoder {
    std::uint32_t cp = 0;
    int remaining = 0;
    int total = 0;
  };
  struct Combine {
    CursorPos pos{-1, -1};
    int width = 0;
    std::u32string chars;
  };

  int bottom() const { return scroll_bottom_ < 0 ? rows_ : scroll_bottom_; }
  bool cursor_in_region() const { return pos_.row >= scroll_top_ && pos_.row < bottom(); }
  // The cursor moved: a pending wrap is over.
  void moved_from(CursorPos old);
  void linefeed();
  void tab(int count, int direction);
  void put_glyph(const std::u32string& chars, int width, CursorPos at);
  void print(char32_t cp, Combine& group, bool& have_group, bool run_start);
  // Printable ASCII in a character set that keeps it; returns where the last one went.
  CursorPos print_ascii(const char* bytes, std::size_t len);
  void erase_rows(int top, int bottom_row);
  void set_alternate(bool on);
  void start_link(std::string_view params_and_uri);
  void save_cursor();
  void restore_cursor();
  void record_saved_cursor();
  void reset(bool hard);
  void select_graphic_rendition(const Param* args, int count);
  void set_mode(int mode, bool on);
  void set_private_mode(int mode, bool on);
  std::size_t decode_run(const char* bytes, std::size_t len);

  struct Parser;
  std::unique_ptr<Parser> parser_;

  ScreenGrid grid_;
  int cols_, rows_;
  CursorPos pos_;
  bool at_phantom_ = false;
  Pen pen_;
  bool autowrap_ = true, insert_ = false, newline_ = false, origin_ = false;
  int scroll_top_ = 0, scroll_bottom_ = -1;
  std::vector<bool> tabstops_;
  std::array<Charset, 4> charsets_{};
  int gl_ = 0;
  std::array<Utf8Decoder, 5> decoders_{};  // one per character set, and one for bytes above 0x7f
  Combine combine_;
  CursorPos saved_pos_;
  Pen saved_pen_;
  std::string title_;
  std::shared_ptr<const Link> link_;  // the OSC 8 link printed text gets
  std::uint16_t link_extra_ = 0;
  std::uint64_t generated_links_ = 0;
  TerminalModes modes_;
  ScrollRegion region_;
  std::optional<SavedCursor> saved_report_;
  std::string utf8_carry_;
  std::u32string scratch_;
};

}  // namespace wendro::terminal
