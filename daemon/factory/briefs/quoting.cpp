/*
 * Lengths are counted in characters while cuts are made at byte offsets: `char_offset` turns one
 * into the other, and `clip_middle` and `clip_chars` cut there. Quoted text flows through
 * `quote_block`, which sizes the fence, clips and wraps; `quote_clipped` shortens to the caller's
 * limit first and then uses the same path. Log lines and shell words have separate paths. The
 * functions share no state, and only `append_log_line` changes its caller's string.
 */
#include "daemon/factory/briefs/quoting.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

// The byte offset after the first `n` characters.
std::size_t char_offset(std::string_view s, std::size_t n) {
  // An `n` beyond the end yields `s.size()`, so the callers' `substr` stays in range.
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < s.size(); ++i) text::next_code_point(s, pos);
  return pos;
}

}  // namespace

std::string clip_middle(std::string_view text) {
  const std::string_view t = text::trim_unicode_space(text);
  const std::size_t chars = text::count_code_points(t);
  if (chars <= kQuoteKeepChars) return std::string(t);
  // 3000 and 9000 must add up to `kQuoteKeepChars`, or the note's count is wrong: 12500 characters
  // keep 0-2999 and 3500 onward, and 500 are reported.
  const std::size_t head = char_offset(t, 3000);
  const std::size_t tail = char_offset(t, chars - 9000);
  return fmt::format("{}\n[... {} characters left out ...]\n{}", t.substr(0, head), chars - kQuoteKeepChars, t.substr(tail));
}

Clipped clip_chars(std::string_view text, std::size_t n) {
  const std::size_t chars = text::count_code_points(text);
  if (chars <= n) return {std::string(text), 0};
  return {std::string(text.substr(0, char_offset(text, n))), chars - n};
}

std::string normalize_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a "\r" directly before "\n" goes; a lone one stays, so "a\r\r\nb" becomes "a\r\nb".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return std::string(text::trim_unicode_space(out));
}

std::string_view text_tail(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // Bytes of the form 10xxxxxx continue a character; stepping over them makes the tail a little
  // shorter than `bytes`, never longer.
  std::size_t start = text.size() - bytes;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return text.substr(start);
}

void append_log_line(std::string& log, std::string_view line) {
  std::string plain;
  plain.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\x1b') {
      plain += line[i];
      continue;
    }
    if (i + 1 >= line.size()) break;
    const char kind = line[i + 1];
    // `i` now stands after the kind byte. The scans below stop on the sequence's last byte, which
    // the loop's own `++i` then passes: in "\x1b[31mred" they stop at "m". An unfinished sequence
    // swallows the rest of the line.
    i += 2;
    if (kind == '[') {
      while (i < line.size() && !(line[i] >= 0x40 && line[i] <= 0x7E)) ++i;
    } else if (kind == ']') {
      while (i < line.size() && line[i] != '\a' && !(line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '\\')) ++i;
      if (i < line.size() && line[i] == '\x1b') ++i;
    } else {
      --i;  // the one byte after ESC goes with it
    }
  }
  log += text::lossy_utf8(plain);
  log += '\n';
}

std::string quote_block(std::string_view text) {
  std::size_t longest = 0, run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // Measured on the unclipped text: a longest run of 4 gives a fence of 5.
  const std::string fence(std::max<std::size_t>(3, longest + 1), '`');
  return fmt::format("{}text\n{}\n{}", fence, clip_middle(text), fence);
}

std::string quote_clipped(std::string_view text, std::size_t n) {
  // Up to `kQuoteKeepChars`, `quote_block` cuts nothing more, so the note below counts everything
  // left out.
  const Clipped clipped = clip_chars(text::trim_unicode_space(text), n);
  std::string out = quote_block(clipped.text);
  if (clipped.left_out > 0) out += fmt::format("\n[{} more characters left out]", clipped.left_out);
  return out;
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::string shell_quote_all(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) {
    // Even an empty text quotes to "''", so `out` is empty only before the first word.
    if (!out.empty()) out.push_back(' ');
    out += shell_quote(t);
  }
  return out;
}

}  // namespace wendro::factory
