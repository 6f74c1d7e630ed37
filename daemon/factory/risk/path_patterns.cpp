#include "daemon/factory/risk/path_patterns.hpp"

#include <cstdint>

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

void split_into(std::string_view s, std::vector<std::string_view>& out) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = s.find('/', start);
    out.push_back(s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return;
    start = slash + 1;
  }
}

// Every placement of "**" tried at once: bit j of `reach` says whether the pattern segments so
// far use up exactly the first j path segments. `Bits` is a 64-bit mask or a vector of flags.
template <class Bits, class Set, class Get>
bool reach_end(const std::vector<std::string>& pattern, const std::vector<std::string_view>& path, Bits reach,
               Bits empty, Set set, Get get) {
  const std::size_t n = path.size();
  set(reach, 0);
  for (const std::string& seg : pattern) {
    Bits next = empty;
    if (seg == "**") {
      bool any = false;
      for (std::size_t j = 0; j <= n; ++j) {
        any = any || get(reach, j);
        if (any) set(next, j);
      }
    } else {
      for (std::size_t j = 0; j < n; ++j)
        if (get(reach, j) && wildcard_match(seg, path[j])) set(next, j + 1);
    }
    reach = next;
  }
  return get(reach, n);
}

}  // namespace

PathSegments::PathSegments(std::string_view path) { split_into(path, segments_); }

PathPattern::PathPattern(std::string_view pattern) {
  pattern = text::trim_unicode_space(pattern);
  while (pattern.starts_with("./")) pattern.remove_prefix(2);
  name_only_ = pattern.find('/') == std::string_view::npos;
  if (!name_only_)
    while (pattern.starts_with('/')) pattern.remove_prefix(1);
  if (name_only_) {
    name_ = std::string(pattern);
    return;
  }
  std::vector<std::string_view> parts;
  split_into(pattern, parts);
  segments_.assign(parts.begin(), parts.end());
}

bool PathPattern::matches(const PathSegments& path) const {
  if (name_only_) return wildcard_match(name_, path.name());
  const auto& segs = path.segments();
  if (segs.size() < 64) {
    using Mask = std::uint64_t;
    return reach_end<Mask>(
        segments_, segs, Mask{0}, Mask{0}, [](Mask& m, std::size_t j) { m |= Mask{1} << j; },
        [](const Mask& m, std::size_t j) { return ((m >> j) & 1) != 0; });
  }
  using Flags = std::vector<char>;
  return reach_end<Flags>(
      segments_, segs, Flags(segs.size() + 1, 0), Flags(segs.size() + 1, 0), [](Flags& f, std::size_t j) { f[j] = 1; },
      [](const Flags& f, std::size_t j) { return f[j] != 0; });
}

bool glob_match(std::string_view pattern, std::string_view path) { return PathPattern(pattern).matches(PathSegments(path)); }

}  // namespace wendro::factory
