#include "runas/environment.hpp"

#include <algorithm>

#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

extern char** environ;

namespace wendro::runas {
namespace {

char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool starts_with_ascii_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && text::iequals_ascii(s.substr(0, prefix.size()), prefix);
}

}  // namespace

std::string_view environment_entry_name(std::string_view entry) {
  const std::size_t eq = entry.find('=', 1);
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

bool is_product_variable(std::string_view name) {
  return starts_with_ascii_ci(name, "WENDRO_") || starts_with_ascii_ci(name, "ZAPH_");
}

bool environment_name_less(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char x = upper_ascii(a[i]), y = upper_ascii(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

std::vector<std::string> merge_environment(const std::vector<std::string>& account_entries,
                                           const std::vector<std::pair<std::string, std::string>>& own) {
  std::vector<std::string> out;
  for (const std::string& e : account_entries)
    if (!is_product_variable(environment_entry_name(e))) out.push_back(e);

  std::vector<std::pair<std::string_view, std::string_view>> candidates;
  for (const auto& [name, value] : own) {
    if (!starts_with_ascii_ci(name, kPassThroughPrefix)) continue;
    const std::string_view rest = std::string_view(name).substr(kPassThroughPrefix.size());
    if (!rest.empty() && !is_product_variable(rest)) candidates.emplace_back(rest, value);
  }
  for (const auto& [name, value] : own)
    if (!starts_with_ascii_ci(name, kPassThroughPrefix) && is_product_variable(name)) candidates.emplace_back(name, value);

  for (const auto& [name, value] : candidates) {
    if (name.find('=') != std::string_view::npos) continue;
    const bool present = std::any_of(out.begin(), out.end(),
                                     [&](const std::string& e) { return environment_entry_name(e) == name; });
    if (!present || is_product_variable(name)) out.push_back(std::string(name) + "=" + std::string(value));
  }
  std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return environment_name_less(environment_entry_name(a), environment_entry_name(b));
  });
  return out;
}

std::vector<std::pair<std::string, std::string>> own_environment() {
  std::vector<std::pair<std::string, std::string>> vars;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const std::size_t eq = entry.find('=', 1);
    if (eq == std::string_view::npos) continue;
    const std::string_view name = entry.substr(0, eq), value = entry.substr(eq + 1);
    if (text::is_valid_utf8(name) && text::is_valid_utf8(value)) vars.emplace_back(name, value);
  }
  return vars;
}

}  // namespace wendro::runas
