#include "daemon/factory/risk/path_patterns.hpp"

#include <vector>

#include "daemon/factory/risk/diff.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

// "*" any run of bytes, "?" one byte, anything else itself; both sides used up. Greedy with one
// back-track point, so it is linear in practice and never exponential.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && pattern[p] == text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string_view> split_segments(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = s.find('/', start);
    out.push_back(s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

// Every placement of "**" tried at once: reach[j] says whether the pattern segments so far can
// use up exactly the first j path segments.
bool segments_match(const std::vector<std::string_view>& pattern, const std::vector<std::string_view>& path) {
  std::vector<char> reach(path.size() + 1, 0);
  reach[0] = 1;
  for (std::string_view seg : pattern) {
    std::vector<char> next(path.size() + 1, 0);
    if (seg == "**") {
      bool any = false;
      for (std::size_t j = 0; j <= path.size(); ++j) next[j] = any = any || reach[j];
    } else {
      for (std::size_t j = 0; j < path.size(); ++j)
        if (reach[j] && wildcard_match(seg, path[j])) next[j + 1] = 1;
    }
    reach.swap(next);
  }
  return reach[path.size()] != 0;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view path) {
  pattern = text::trim_unicode_space(pattern);
  while (pattern.starts_with("./")) pattern.remove_prefix(2);
  if (pattern.find('/') == std::string_view::npos) return wildcard_match(pattern, last_segment(path));
  while (pattern.starts_with('/')) pattern.remove_prefix(1);
  return segments_match(split_segments(pattern), split_segments(path));
}

}  // namespace wendro::factory
