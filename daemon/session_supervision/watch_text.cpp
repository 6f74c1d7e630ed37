/*
 * Makes text from sessions fit to show on a small display. clean_text walks the input once by code
 * point, dropping or replacing what should not be shown, and clean_text_truncated builds on it to
 * enforce a length. The title and path helpers stand apart and do no such cleaning themselves.
 */
#include "daemon/session_supervision/watch_text.hpp"

#include <array>
#include <utility>

#include "util/text/unicode.hpp"
#include "util/text/utf8.hpp"

namespace wendro::daemon::session_supervision {

namespace {

// Inclusive ranges. The array size must equal the number of entries: a larger one would add {0, 0}
// pairs, which match U+0000.
constexpr std::array<std::pair<char32_t, char32_t>, 26> kInvisible{{
    {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C},   {0x0600, 0x0605},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x115F, 0x1160},   {0x17B4, 0x17B5},
    {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x206F},   {0x2800, 0x2800},
    {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0000, 0xE0FFF},
}};

bool is_wide_space(char32_t c) {
  return c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_slashes(std::string_view s) {
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool is_invisible_char(char32_t c) {
  for (const auto& [lo, hi] : kInvisible)
    if (c >= lo && c <= hi) return true;
  return false;
}

CleanText clean_text(std::string_view text) {
  CleanText out;
  std::size_t pos = 0;
  // Never returns none, so callers may dereference the result; undecodable input becomes U+FFFD.
  // Callers check pos against the size first.
  auto next = [&]() -> std::optional<char32_t> {
    auto c = text::next_code_point(text, pos);
    return c ? c : std::optional<char32_t>(0xFFFD);
  };
  while (pos < text.size()) {
    const char32_t c = *next();
    // Each character becomes one space, so "a\r\nb" gets two between the letters.
    if (c == '\t' || c == '\n' || c == '\r') {
      out.text += ' ';
    } else if (c == 0x1B) {
      out.changed = true;
      if (pos >= text.size()) break;
      const char32_t kind = *next();
      // Skips parameters up to the final byte, 0x40 to 0x7E: ESC "[31mred" leaves "red". If no
      // final byte comes, the rest of the text is dropped. An escape followed by neither '[' nor
      // ']' loses just that one following character.
      if (kind == '[') {
        while (pos < text.size()) {
          const char32_t f = *next();
          if (f >= 0x40 && f <= 0x7E) break;
        }
      } else if (kind == ']') {
        while (pos < text.size()) {
          const char32_t f = *next();
          if (f == 0x07) break;
          if (f == 0x1B) {
            // The escape ends the command; a backslash right after it belongs to it.
            if (pos < text.size() && text[pos] == '\\') ++pos;
            break;
          }
        }
      }
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || is_invisible_char(c)) {
      out.changed = true;
    } else if (is_wide_space(c)) {
      out.text += ' ';
      out.changed = true;
    } else {
      text::append_utf8(out.text, c);
    }
  }
  return out;
}

// With max 60, a text of 60 characters stays whole, while one of 61 keeps its first 57 and gains
// "...". Trimming the ends alone does not set `changed`.
CleanText clean_text_truncated(std::string_view text, std::size_t max) {
  auto cleaned = clean_text(text);
  std::string trimmed(text::trim_unicode_space(cleaned.text));
  if (text::count_code_points(trimmed) <= max) return {.text = std::move(trimmed), .changed = cleaned.changed};
  const std::size_t keep = max >= 3 ? max - 3 : 0;
  std::size_t pos = 0;
  // Advancing by code points puts the cut between characters, never inside a multi-byte one.
  for (std::size_t n = 0; n < keep && pos < trimmed.size(); ++n) text::next_code_point(trimmed, pos);
  std::string cut(text::trim_unicode_space(std::string_view(trimmed).substr(0, pos)));
  // Only the end is trimmed: the start was trimmed already.
  return {.text = cut + "...", .changed = true};
}

// An absolute `relative` replaces `base`, as the path operator does.
std::string joined_path_text(const std::filesystem::path& base, const std::filesystem::path& relative) {
  std::string out;
  text::append_lossy_utf8(out, (base / relative).native(), false);
  return out;
}

// A name or title of nothing but spaces is passed over. The folder "/home/a/proj/" gives "proj",
// while "/" is trimmed to nothing and gives "terminal".
std::string watch_session_title(const SessionInfo& info) {
  if (info.name) {
    auto t = text::trim_unicode_space(*info.name);
    if (!t.empty()) return std::string(t);
  }
  if (info.terminal_title) {
    auto t = text::trim_unicode_space(*info.terminal_title);
    if (!t.empty()) return std::string(t);
  }
  auto dir = trim_slashes(info.working_dir);
  if (auto cut = dir.find_last_of("/\\"); cut != std::string_view::npos) dir.remove_prefix(cut + 1);
  if (!dir.empty()) return std::string(dir);
  return "terminal";
}

}  // namespace wendro::daemon::session_supervision
