/*
 * Works in two passes: a pattern first deletes whole escape sequences from a copy of the text,
 * then a walk over the code points drops the control characters still there, such as a lone ESC at
 * the very end. The second pass alone would leave a sequence's printable bytes behind.
 */
#include "util/text/clean_output.hpp"

#include <re2/re2.h>

#include <cstdlib>

#include "util/text/unicode.hpp"

namespace wendro::text {

namespace {

// Compiled once, on first use, and shared read-only between threads.
const RE2& task_output_escape_pattern() {
  static const RE2 pattern(
      R"(\x1b(?:\][^\x07\x1b]*(?:\x07|\x1b\\)|[PX^_][^\x1b]*(?:\x1b\\)|\[[0-?]*[ -/]*[@-~]|[ -/]*[0-~]))");
  if (!pattern.ok()) std::abort();  // a fixed pattern: a failure here is a defect
  return pattern;
}

bool dropped_control(char32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F); }

}  // namespace

std::string clean_task_output(std::string_view s) {
  std::string stripped(s);
  RE2::GlobalReplace(&stripped, task_output_escape_pattern(), "");
  std::string out;
  out.reserve(stripped.size());
  const std::string_view rest = stripped;
  for (std::size_t pos = 0; pos < rest.size();) {
    const std::size_t at = pos;
    auto cp = next_code_point(rest, pos);
    // Bytes that do not decode are kept as they stand.
    if (!cp) {
      out.append(rest.substr(at, pos - at));
      continue;
    }
    if (*cp == '\r') {
      out.push_back('\n');
      // A CR LF pair gives one line end, so "a\r\nb" and "a\rb" both become "a\nb".
      if (pos < rest.size() && rest[pos] == '\n') ++pos;
      continue;
    }
    if (*cp == '\t' || *cp == '\n' || !dropped_control(*cp)) {
      out.append(rest.substr(at, pos - at));
    }
  }
  return out;
}

}  // namespace wendro::text
