/*
 * Keeps two environment prefixes interchangeable. The start-up pass copies the environment,
 * settles one value per suffix in the copy and writes the result back. The reader tries both names
 * itself, so it also works for pairs that pass left out.
 */
#include "util/env_legacy.hpp"

#include <cstdlib>
#include <map>
#include <set>

#include "util/text/unicode.hpp"

extern char** environ;

namespace wendro {

namespace {

constexpr std::string_view kCurrent = "WENDRO_", kFormer = "ZAPH_";

std::optional<std::string_view> suffix_of(std::string_view name) {
  if (name.starts_with(kCurrent)) return name.substr(kCurrent.size());
  if (name.starts_with(kFormer)) return name.substr(kFormer.size());
  return std::nullopt;
}

}  // namespace

void reconcile_legacy_env() {
  std::map<std::string, std::string> snapshot;
  std::set<std::string> suffixes;
  // Copied before anything is set, because setenv may move or change the array being walked.
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    auto name = entry.substr(0, eq), value = entry.substr(eq + 1);
    if (!text::is_valid_utf8(name) || !text::is_valid_utf8(value)) continue;
    if (auto suffix = suffix_of(name)) suffixes.emplace(*suffix);
    snapshot[std::string(name)] = std::string(value);
  }
  for (const auto& suffix : suffixes) {
    auto current = std::string(kCurrent) + suffix, former = std::string(kFormer) + suffix;
    auto it = snapshot.find(current);
    // The suffix came from one of the two names, so when the current one is missing the former is
    // present. WENDRO_A=1 with ZAPH_A=2 makes both 1; ZAPH_A=2 alone makes both 2.
    std::string value = it != snapshot.end() ? it->second : snapshot[former];
    snapshot[current] = value;
    snapshot[former] = value;
  }
  for (const auto& [name, value] : snapshot)
    if (suffix_of(name)) ::setenv(name.c_str(), value.c_str(), 1);
}

EnvValue env_var_with_legacy(std::string_view suffix) {
  for (auto prefix : {kCurrent, kFormer}) {
    auto name = std::string(prefix) + std::string(suffix);
    // A variable set to an empty value counts as present and ends the search.
    if (const char* v = std::getenv(name.c_str())) {
      if (!text::is_valid_utf8(v)) return EnvNotUnicode{};
      return std::optional<std::string>(v);
    }
  }
  return std::optional<std::string>();
}

}  // namespace wendro
