/*
 * Writes already parsed mode, cursor style and scroll region parameters into state the caller
 * owns; values that are not recognised change nothing, and work beyond the flags is handed back as
 * an effect.
 */
#include "util/terminal/mode_record.hpp"

#include <algorithm>
#include <iterator>

namespace wendro::terminal {

ModeEffect record_mode(TerminalModes& m, unsigned mode, bool on, bool private_mode) {
  if (!private_mode) {
    if (mode == 4) m.insert = on;
    if (mode == 20) m.newline = on;
    return ModeEffect::None;
  }
  switch (mode) {
    case 1: m.app_cursor_keys = on; break;
    case 3: return ModeEffect::ResetRegion;
    case 6: m.origin = on; break;
    case 7: m.auto_wrap = on; break;
    case 25: m.show_cursor = on; break;
    case 1000: m.mouse_click = on; break;
    case 1002: m.mouse_drag = on; break;
    case 1003: m.mouse_all_motion = on; break;
    case 1004: m.focus_reporting = on; break;
    case 1005: m.mouse_utf8 = on; break;
    case 1006: m.mouse_sgr = on; break;
    case 1048:
    // No flag changes for these two: setting asks the caller to save the cursor, resetting asks
    // for nothing.
    case 1049: return on ? ModeEffect::SaveCursor : ModeEffect::None;
    case 2004: m.bracketed_paste = on; break;
    default: break;
  }
  return ModeEffect::None;
}

void record_cursor_style(TerminalModes& modes, unsigned param) {
  // Indexed by the parameter itself; entry 0 is never read and only keeps 1 to 6 aligned, so 4
  // gives a steady underline.
  static constexpr CursorStyle kStyles[] = {
      {CursorShape::Block, true},     {CursorShape::Block, true},      {CursorShape::Block, false},
      {CursorShape::Underline, true}, {CursorShape::Underline, false}, {CursorShape::Bar, true},
      {CursorShape::Bar, false}};
  if (param == 0) {
    modes.cursor_style.reset();
  } else if (param < std::size(kStyles)) {
    modes.cursor_style = kStyles[param];
  }
}

void record_region(ScrollRegion& region, const std::vector<unsigned>& n) {
  const unsigned lines = region.screen_lines;
  const unsigned top = n.empty() || n[0] == 0 ? 1 : n[0];
  const unsigned bottom = n.size() > 1 && n[1] != 0 ? n[1] : lines;
  if (top < bottom) {
    // From 1-based inclusive to 0-based with an exclusive bottom: 5;99 on 24 lines becomes top 4,
    // bottom 24.
    region.top = static_cast<std::uint16_t>(std::min(lines, top - 1));
    region.bottom = static_cast<std::uint16_t>(std::min(bottom, lines));
  }
}

}  // namespace wendro::terminal
