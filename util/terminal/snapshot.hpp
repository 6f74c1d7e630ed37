#pragma once
// Rebuilding a terminal's state from its stored output: the output is replayed through an
// emulator and written back out as text that reproduces the scrollback, the primary screen
// with the cursor in place, and then the alternate screen, the modes, a pending wrap and an
// escape sequence cut off at the end of the output. Pure computation.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::terminal {

// The in-band marker a session's output carries where the terminal was resized:
// "__WENDRO_RESIZE__:" followed by the columns, an "x" and the rows.
inline constexpr std::string_view kResizeMarkerPrefix = "__WENDRO_RESIZE__:";

struct TerminalSize {
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

// The size a chunk that is a resize marker carries; none for any other chunk.
std::optional<TerminalSize> parse_resize_marker(std::string_view chunk);

// One element of the stored output: text, or a resize marker.
struct StoredChunk {
  std::string text;
  std::optional<TerminalSize> resize;
};

struct TerminalSnapshot {
  std::vector<std::string> rendered_lines;
  std::optional<std::string> restore;
};

// Never fails: broken or partial sequences are read by the emulator like any other input.
TerminalSnapshot snapshot_terminal(const std::vector<StoredChunk>& chunks, std::uint16_t start_columns,
                                   std::uint16_t start_rows, std::uint16_t render_width);

// The stored output chunks of a session, in output order, as their raw texts: markers are
// recognised, the emulator starts at the size of the last marker (else `session_size`) and the
// screen is rendered at its column count.
TerminalSnapshot snapshot_session_output(const std::vector<std::string>& stored, TerminalSize session_size);

// The number of scrollback lines the replay of `chunks` gets (from 10000 to 200000).
std::size_t snapshot_scrollback_lines(const std::vector<StoredChunk>& chunks, std::uint16_t start_columns);

}  // namespace wendro::terminal
