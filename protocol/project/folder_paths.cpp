/*
 * Turns folder paths into trimmed text, comparison keys and default names by scanning characters
 * alone, taking "/" and "\" as equal separators throughout; the key and the name both start from
 * the trimmed form.
 */
#include "protocol/project/folder_paths.hpp"

#include <algorithm>

#include "util/text/case_map.hpp"

namespace wendro {

namespace {
bool is_separator(char c) { return c == '/' || c == '\\'; }
}  // namespace

std::string_view trim_trailing_separators(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && is_separator(path[end - 1])) --end;
  if (end == 0 || end == path.size()) return path;  // only separators, or none to trim
  if (path[end - 1] == ':') return path;             // a drive root keeps its separator
  return path.substr(0, end);
}

std::string folder_key(std::string_view path) {
  std::string key(trim_trailing_separators(path));
  std::replace(key.begin(), key.end(), '\\', '/');
  // Lower-casing covers the whole path, so folders that differ only in case share a key:
  // `D:\Work\App\` becomes `d:/work/app`.
  return text::unicode_lower(key);
}

std::string last_path_component(std::string_view path) {
  auto trimmed = trim_trailing_separators(path);
  std::size_t end = trimmed.size();
  // For `C:\`, which trimming leaves whole, this steps back over the separator and yields "C:";
  // for "/" no component is found and the text itself is returned.
  while (end > 0) {
    while (end > 0 && is_separator(trimmed[end - 1])) --end;
    std::size_t start = end;
    while (start > 0 && !is_separator(trimmed[start - 1])) --start;
    if (end > start) return std::string(trimmed.substr(start, end - start));
    end = start;
  }
  return std::string(path);
}

bool is_absolute_folder_text(std::string_view path) {
  if (path.starts_with('/')) return true;
  if (path.starts_with("\\\\")) return true;  // UNC or device path
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  return path.size() >= 3 && letter(path[0]) && path[1] == ':' && is_separator(path[2]);
}

}  // namespace wendro
