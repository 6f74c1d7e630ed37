/*
 * Finds target names in a makefile by looking at each line alone, without expanding variables or
 * following includes. `read_makefile_targets` splits the text and drops lines that cannot start a
 * rule, then `makefile_target` judges the rest.
 */
#include "daemon/factory/rules/make_targets.hpp"

namespace wendro::factory {
namespace {

bool target_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> makefile_target(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // Tells an assignment such as "CC := gcc" from a rule.
  if (colon + 1 < line.size() && line[colon + 1] == '=') return std::nullopt;
  const std::string_view name = trim_ascii(line.substr(0, colon));
  if (name.empty()) return std::nullopt;
  // One character outside the set refuses the whole name, so "a b: c", "%.o: %.c" and "$(OUT): x"
  // give no target.
  for (char c : name)
    if (!target_char(c)) return std::nullopt;
  return std::string(name);
}

std::vector<std::string> read_makefile_targets(std::string_view makefile) {
  std::vector<std::string> targets;
  while (!makefile.empty()) {
    const std::size_t end = makefile.find('\n');
    std::string_view line = makefile.substr(0, end);
    // The last line may lack a line feed; the rest then becomes empty and the loop ends.
    makefile = end == std::string_view::npos ? std::string_view() : makefile.substr(end + 1);
    // Removed before the empty test, so a blank line with a "\r\n" ending counts as blank. A
    // target with two rule lines is listed twice.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '\t' || line.front() == ' ' || line.front() == '#' || line.front() == '.') continue;
    if (auto target = makefile_target(line)) targets.push_back(std::move(*target));
  }
  return targets;
}

}  // namespace wendro::factory
