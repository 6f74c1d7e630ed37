#include "daemon/shell_commands/live_output.hpp"

#include <algorithm>

#include "util/text/case_map.hpp"
#include "util/text/search_fold.hpp"
#include "util/text/trim_end.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::shell_commands {

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool names_a_secret(std::string_view row) {
  const std::string folded = text::unicode_lower(row);
  for (auto [start, end] : text::word_spans(folded)) {
    std::string_view word(folded.data() + start, end - start);
    if (word == "password" || word == "passphrase" || word == "passcode" || word == "pin") return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> take_live_chunk(LiveOutput& live) {
  if (live.pending.empty()) return std::nullopt;
  std::size_t n = std::min(live.pending.size(), kLivePieceBytes);
  while (n > 0 && n < live.pending.size() && continuation(live.pending[n])) --n;
  // A piece starts at a character, so only a character longer than the whole limit ends here.
  if (n == 0) n = std::min(live.pending.size(), kLivePieceBytes);
  std::string piece = live.pending.substr(0, n);
  live.pending.erase(0, n);
  live.published += n;
  if (live.published > kLiveOutputCap) {
    live.paused = true;
    live.pending.clear();
    piece += kLivePausedNotice;
  }
  return piece;
}

bool looks_like_secret_prompt(const std::vector<std::string>& visible_rows) {
  for (auto it = visible_rows.rbegin(); it != visible_rows.rend(); ++it) {
    std::string_view row = text::trim_end_unicode_space(*it);
    if (text::trim_unicode_space(row).empty()) continue;
    const char last = row.back();
    if (last != ':' && last != '>' && last != '?') return false;
    return names_a_secret(row);
  }
  return false;
}

FinalText final_screen_text(const std::vector<std::string>& lines) {
  std::size_t count = lines.size();
  while (count > 0 && lines[count - 1].empty()) --count;
  FinalText out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out.text += '\n';
    out.text += lines[i];
  }
  if (out.text.size() > kFinalTextBytes) {
    std::size_t start = out.text.size() - kFinalTextBytes;
    while (start < out.text.size() && continuation(out.text[start])) ++start;
    out.text.erase(0, start);
    out.truncated = true;
  }
  return out;
}

}  // namespace wendro::daemon::shell_commands
