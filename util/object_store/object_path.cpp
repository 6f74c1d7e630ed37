/*
 * Turns caller text into the one normal form of a key by trimming it and checking it segment by
 * segment, and joins parsed parts. The parser for object keys adds only the refusal of the empty
 * path.
 */
#include "util/object_store/object_path.hpp"

#include "util/text/quote_for_error.hpp"

namespace wendro::object_store {

Result<std::string> parse_object_path(std::string_view text) {
  std::string_view key = text;
  // At most one slash goes from each end: "/a/b/" becomes "a/b", while "//a" keeps a slash and
  // fails on its empty first segment.
  if (key.starts_with('/')) key.remove_prefix(1);
  if (key.ends_with('/')) key.remove_suffix(1);
  if (key.empty()) return std::string();
  std::size_t start = 0;
  for (;;) {
    std::size_t end = key.find('/', start);
    std::string_view seg = key.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (seg.empty()) return failf("object path {} holds an empty segment", text::quote_for_error(text));
    if (seg == "." || seg == "..")
      return failf("object path {} holds the relative segment {}", text::quote_for_error(text), seg);
    for (char c : seg) {
      // Without the cast, bytes from 0x80 up could be negative and count as control characters,
      // which would refuse UTF-8 names.
      auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7f)
        return failf("object path {} holds a control character", text::quote_for_error(text));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::string(key);
}

Result<std::string> parse_object_key(std::string_view text) {
  auto key = parse_object_path(text);
  if (key && key->empty()) return fail("empty object key");
  return key;
}

std::string join_object_path(std::string_view prefix, std::string_view key) {
  if (prefix.empty()) return std::string(key);
  if (key.empty()) return std::string(prefix);
  std::string out;
  out.reserve(prefix.size() + 1 + key.size());
  out.append(prefix).push_back('/');
  out.append(key);
  return out;
}

}  // namespace wendro::object_store
