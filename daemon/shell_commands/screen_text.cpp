#include "daemon/shell_commands/screen_text.hpp"

#include <cassert>

#include "util/text/trim_end.hpp"

namespace wendro::daemon::shell_commands {

std::vector<std::string> screen_lines(const terminal::TerminalEmulator& term, std::uint16_t first, std::uint16_t last) {
  assert(first <= last && last <= term.rows());
  std::vector<std::string> out;
  if (first >= last) return out;
  out.reserve(last - first);
  std::string scratch;
  for (std::uint16_t line = first; line < last; ++line) {
    scratch.clear();
    scratch.reserve(term.columns());
    // The row's cells leave out the spacer halves of wide characters.
    for (const auto& cell : term.screen_row(line)) text::append_utf8(scratch, cell.ch);
    out.emplace_back(text::trim_end_unicode_space(scratch));
  }
  return out;
}

}  // namespace wendro::daemon::shell_commands
