#pragma once
// The emulator's screen as this program sees it: colours, style attributes, styled cells and
// logical lines. Nothing here depends on the emulator library.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wendro::terminal {

// A cell's colour as the emulator reports it.
struct Color {
  enum class Kind : std::uint8_t { Named, Rgb, Indexed };
  // Named colours: 0-7 standard, 8-15 bright, 16-23 the dim forms of 0-7, then the specials.
  enum Named : std::uint8_t {
    kDimBlack = 16,
    kDefaultForeground = 24,
    kDefaultBackground,
    kCursor,
    kBrightForeground,
    kDimForeground,
  };

  Kind kind = Kind::Named;
  std::uint8_t index = kDefaultForeground;  // the named number or the palette index
  std::uint8_t r = 0, g = 0, b = 0;

  static constexpr Color named(std::uint8_t n) { return {Kind::Named, n, 0, 0, 0}; }
  static constexpr Color indexed(std::uint8_t n) { return {Kind::Indexed, n, 0, 0, 0}; }
  static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {Kind::Rgb, 0, r, g, b}; }
  friend bool operator==(const Color&, const Color&) = default;
};

// Style attributes; the only cell flags that take part in comparing and writing styles.
enum Attr : std::uint16_t {
  kBold = 1 << 0,
  kDim = 1 << 1,
  kItalic = 1 << 2,
  kUnderline = 1 << 3,
  kDoubleUnderline = 1 << 4,
  kCurlyUnderline = 1 << 5,
  kDottedUnderline = 1 << 6,
  kDashedUnderline = 1 << 7,
  kInverse = 1 << 8,
  kHidden = 1 << 9,
  kStrikethrough = 1 << 10,
};

// An OSC 8 link; the cells of one link share one record.
struct Link {
  std::string id;
  std::string uri;
  bool generated_id = false;  // the emulator made the id up (the link came without one)
};

struct CellStyle {
  Color foreground = Color::named(Color::kDefaultForeground);
  Color background = Color::named(Color::kDefaultBackground);
  std::optional<Color> ul_color;
  std::uint16_t attrs = 0;
  bool is_default() const { return *this == CellStyle{}; }
  friend bool operator==(const CellStyle&, const CellStyle&) = default;
};

struct StyledCell {
  std::vector<char32_t> combining;  // zero-width code points drawn on this cell
  std::shared_ptr<const Link> link;
  std::uint8_t width = 1;  // 2 for a wide character
  std::optional<Color> ul_color;
  Color foreground = Color::named(Color::kDefaultForeground);
  Color background = Color::named(Color::kDefaultBackground);
  char32_t ch = U' ';
  std::uint16_t attrs = 0;

  CellStyle style() const { return {foreground, background, ul_color, attrs}; }
  bool is_blank() const { return ch == U' ' && combining.empty() && !link && style().is_default(); }
};

using LogicalLine = std::vector<StyledCell>;

struct LineCursor {
  std::size_t line = 0;
  std::size_t cell = 0;
};

struct LogicalLines {
  std::vector<LogicalLine> lines;
  std::optional<LineCursor> cursor;
};

// The scroll region as the output set it; `bottom` is the line after the region's last line.
struct ScrollRegion {
  std::uint16_t screen_lines = 1;
  std::uint16_t top = 0;
  std::uint16_t bottom = 1;
  friend bool operator==(const ScrollRegion&, const ScrollRegion&) = default;
};

enum class CursorShape : std::uint8_t { Block, HollowBlock, Underline, Bar, Hidden };
struct CursorStyle {
  CursorShape shape = CursorShape::Block;
  bool blinking = false;
  friend bool operator==(const CursorStyle&, const CursorStyle&) = default;
};

// The terminal modes a fresh terminal has to be put into to read later output the same way.
struct TerminalModes {
  bool app_cursor_keys = false;
  bool app_keypad = false;
  bool origin = false;
  bool auto_wrap = true;
  bool show_cursor = true;
  bool insert = false;
  bool newline = false;
  bool focus_reporting = false;
  bool mouse_all_motion = false;
  bool mouse_drag = false;
  bool mouse_click = false;
  bool mouse_sgr = false;
  bool mouse_utf8 = false;
  bool bracketed_paste = false;
  std::optional<CursorStyle> cursor_style;  // set by the application (DECSCUSR)
};

struct SavedCursor {
  std::uint16_t line = 0;
  std::uint16_t column = 0;
  CellStyle style;
};

}  // namespace wendro::terminal
