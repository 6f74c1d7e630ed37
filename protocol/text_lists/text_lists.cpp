/*
 * Builds lists of texts by walking an input once, appending what qualifies to a new vector and
 * returning it. The functions share no state and do not call each other, though the names from
 * package_script_names have the form script_check_commands takes. Entries that do not qualify are
 * skipped without an error, and duplicates stay.
 */
#include "protocol/text_lists/text_lists.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/text/unicode.hpp"

namespace wendro {

std::vector<std::string> json_item_texts(const json::Value& items, std::string_view key) {
  std::vector<std::string> out;
  if (!items.is_array()) return out;
  for (const json::Value& item : items.as_array()) {
    if (!item.is_object()) continue;
    // The pointer is tested before the type, since an object without the key has no value to
    // inspect.
    if (const json::Value* v = item.find(key); v && v->is_string()) out.push_back(v->as_string());
  }
  return out;
}

std::vector<std::string> split_trimmed(std::string_view text, char separator) {
  std::vector<std::string> out;
  // The loop ends only by the return after the last piece. With ',' the text "a, ,b" gives "a" and
  // "b"; a trailing separator leaves an empty last piece, which is dropped.
  for (std::size_t pos = 0;;) {
    const std::size_t at = text.find(separator, pos);
    const std::string_view piece = text::trim_unicode_space(text.substr(pos, at == std::string_view::npos ? at : at - pos));
    if (!piece.empty()) out.emplace_back(piece);
    if (at == std::string_view::npos) return out;
    pos = at + 1;
  }
}

std::vector<std::string> dropped_file_segments(std::string_view path,
                                               const std::function<std::string(std::string_view)>& clean) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // i goes one past the last character so that the end of the path closes the final segment; the
  // size test must come before the index read. "a/../b\c.txt" yields a, b and c.txt.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
    const std::string_view segment = path.substr(start, i - start);
    // Moves on before the filter below, or a skipped segment would be joined to the next one.
    start = i + 1;
    if (segment.empty() || segment == "." || segment == "..") continue;
    out.push_back(clean(segment));
  }
  return out;
}

std::vector<std::string> finding_lines(std::span<const FactoryFinding> findings) {
  std::vector<std::string> out;
  for (const FactoryFinding& f : findings) {
    if (f.severity != FactorySeverity::P1) continue;
    // An empty file name counts as no file, which avoids a line such as "- : text".
    if (f.file && !f.file->empty())
      out.push_back(fmt::format("- {}: {}", *f.file, f.text));
    else
      out.push_back(fmt::format("- {}", f.text));
  }
  return out;
}

std::vector<std::string> package_script_names(const json::Value& scripts) {
  std::vector<std::string> out;
  if (!scripts.is_object()) return out;
  for (const json::Member& m : scripts.as_object()) {
    // The type test guards as_string; a script whose value is not a string is still listed by its
    // key.
    if (m.value.is_string() && m.value.as_string().find("no test specified") != std::string::npos) continue;
    out.push_back(m.key);
  }
  return out;
}

std::vector<std::string> script_check_commands(std::string_view run_prefix, std::span<const std::string> names) {
  std::vector<std::string> out;
  // The order comes from this list, not from names: with "npm run" and the names build, lint the
  // result is "npm run lint", "npm run build". A project with both typecheck spellings gets both
  // commands.
  for (std::string_view check : {"typecheck", "type-check", "lint", "build"})
    if (std::find(names.begin(), names.end(), check) != names.end()) out.push_back(fmt::format("{} {}", run_prefix, check));
  return out;
}

std::vector<std::string> frequent_link_resets(std::span<const std::pair<std::string, std::uint64_t>> resets) {
  std::vector<std::string> out;
  // A count of 2 is left out; 3 gives "name (3x)".
  for (const auto& [name, count] : resets)
    if (count > 2) out.push_back(fmt::format("{} ({}x)", name, count));
  return out;
}

std::vector<std::string> failed_scenario_names(std::span<const ScenarioOutcome> outcomes) {
  std::vector<std::string> out;
  for (const ScenarioOutcome& o : outcomes)
    if (!o.passed) out.push_back(o.name);
  return out;
}

}  // namespace wendro
