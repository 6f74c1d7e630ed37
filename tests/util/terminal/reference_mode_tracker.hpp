#pragma once
// The reference emulator's second, small escape-sequence reader beside the emulator library.
// It reads the same bytes and keeps what the library does not report: the scroll region, the
// terminal modes, the cursor style and where the cursor was saved, and whether the last thing
// written was printed text.

#include <cstdint>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "util/terminal/cell.hpp"

namespace wendro::terminal::reference {

class ModeTracker {
 public:
  explicit ModeTracker(std::uint16_t rows);

  // A point in the bytes just read where the emulator's cursor has to be looked at: the end of a
  // sequence that saves the cursor, or of a full reset (which forgets the saved cursor).
  struct Mark {
    std::size_t offset = 0;
    bool reset = false;
  };
  // Reads `bytes`; appends the marks found in them, in order.
  void feed(std::string_view bytes, std::vector<Mark>& marks);
  // The screen's size changed: the region covers the whole new screen.
  void reset_region(std::uint16_t rows);

  const ScrollRegion& region() const { return region_; }
  const TerminalModes& modes() const { return modes_; }
  // The last byte read was part of printed text (not a control or an escape sequence).
  bool last_was_print() const { return last_was_print_; }

 private:
  enum class State : std::uint8_t { Ground, Escape, EscapeIntermediate, Csi, String, StringEscape };
  void csi_dispatch(char final);
  void escape_dispatch(char final);

  ScrollRegion region_;
  TerminalModes modes_;
  State state_ = State::Ground;
  std::string params_;
  std::string intermediates_;
  bool save_pending_ = false;
  bool last_was_print_ = false;
  bool reset_pending_ = false;
};

}  // namespace wendro::terminal::reference
