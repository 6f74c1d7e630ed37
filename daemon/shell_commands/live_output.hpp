#pragma once
// What a running shell command shows while it runs and once it has ended: live output taken
// from the not-yet-sent text in pieces that never split a character, with a cap on the total
// after which only the final screen tells how the command ended; the check whether the screen
// waits for a secret; and the final screen text, cut to its end.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::daemon::shell_commands {

inline constexpr std::size_t kLivePieceBytes = 65536;
// Live output stops with the piece that takes the total past this.
inline constexpr std::uint64_t kLiveOutputCap = 2097151;
inline constexpr std::size_t kFinalTextBytes = 16384;
inline constexpr std::string_view kLivePausedNotice =
    "\r\n\x1b[2m[live output paused: the end is shown when the command finishes]\x1b[0m\r\n";

struct LiveOutput {
  std::string pending;          // not yet sent live
  std::uint64_t published = 0;  // bytes sent live so far
  bool paused = false;          // the cap was reached: nothing more is sent live

  // Text the command wrote; kept only while live output goes on.
  void append(std::string_view text) {
    if (!paused) pending.append(text);
  }
};

// The next live piece: at most kLivePieceBytes, ended at a character boundary; the piece that
// takes the total past the cap carries the pause notice and empties what is pending.
std::optional<std::string> take_live_chunk(LiveOutput& live);

// The last non-blank row of the visible screen ends in ':', '>' or '?' and holds one of the
// words password, passphrase, passcode or pin, in any letter case.
bool looks_like_secret_prompt(const std::vector<std::string>& visible_rows);

struct FinalText {
  std::string text;
  bool truncated = false;
};
// The lines without the empty ones at the end, joined by line feeds; longer than
// kFinalTextBytes, only the end from the first character boundary that keeps it within.
FinalText final_screen_text(const std::vector<std::string>& lines);

}  // namespace wendro::daemon::shell_commands
