#pragma once
// The emulator library's own screen behind the emulator's reading interface: the reference the
// emulator's own screen is compared with. A second escape-sequence reader beside it keeps what
// the library does not report (the scroll region, the modes, the saved cursor).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/terminal/cell.hpp"
#include "util/terminal/emulator.hpp"

namespace wendro::terminal::reference {

class ReferenceEmulator {
 public:
  ReferenceEmulator(std::uint16_t columns, std::uint16_t rows, std::size_t scrollback_lines);
  ~ReferenceEmulator();
  ReferenceEmulator(ReferenceEmulator&&) noexcept;
  ReferenceEmulator& operator=(ReferenceEmulator&&) noexcept;

  void feed(std::string_view bytes);
  void resize(std::uint16_t columns, std::uint16_t rows);
  std::uint16_t columns() const;
  std::uint16_t rows() const;
  std::size_t scrollback_size() const;
  std::vector<std::vector<StyledCell>> grid_rows() const;
  std::vector<StyledCell> screen_row(std::uint16_t row) const;
  bool ends_in_wide_spacer(std::uint16_t row) const;
  ScreenCursor cursor() const;
  CellStyle template_style() const;
  // Only right while the last thing written was printed text.
  bool wrap_pending() const;
  const std::optional<SavedCursor>& saved_cursor() const;
  const TerminalModes& modes() const;
  CursorStyle cursor_style() const;
  const ScrollRegion& region() const;
  const std::string& title() const;
  bool alternate_screen_active() const;
  void leave_alternate_screen();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace wendro::terminal::reference
