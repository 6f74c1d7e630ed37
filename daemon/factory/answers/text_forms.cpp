/*
 * Splits, flattens, clips and compares text from agents, and cuts out fenced JSON. answer_lines
 * and json_block return views into the caller's text, which must outlive them, while one_line and
 * clip_text return their own strings. Lengths are counted in code points, so a cut does not split
 * a character.
 */
#include "daemon/factory/answers/text_forms.hpp"

#include "util/text/case_map.hpp"
#include "util/text/trim_end.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {

std::vector<std::string_view> answer_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Only a carriage return before a line feed goes: "a\r\nb\r" gives "a" and "b\r".
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string one_line(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  bool pending_space = false;
  while (pos < text.size()) {
    const std::size_t at = pos;
    auto cp = text::next_code_point(text, pos);
    if (cp && text::is_unicode_space(*cp)) {
      // A space is only remembered here and written before the next visible character. That drops
      // both ends: "  a \t b " becomes "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.append(text.substr(at, pos - at));
  }
  return out;
}

std::string clip_text(std::string_view text, std::size_t n) {
  std::size_t pos = 0, count = 0;
  while (pos < text.size() && count < n) {
    text::next_code_point(text, pos);
    ++count;
  }
  // A text of exactly n characters is returned untouched. A longer one can reach n + 3, as the
  // dots come on top: "hello world" at 6 becomes "hello...".
  if (pos >= text.size()) return std::string(text);
  return std::string(text::trim_end_unicode_space(text.substr(0, pos))) + "...";
}

bool same_title(std::string_view a, std::string_view b) {
  return text::unicode_lower(one_line(a)) == text::unicode_lower(one_line(b));
}

std::optional<std::string_view> json_block(std::string_view answer) {
  const std::size_t open = answer.rfind("```json");
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t body = open + 7;
  const std::size_t close = answer.find("```", body);
  if (close == std::string_view::npos) return std::nullopt;
  return text::trim_unicode_space(answer.substr(body, close - body));
}

}  // namespace wendro::factory
