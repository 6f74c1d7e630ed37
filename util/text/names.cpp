/*
 * Cuts names out of typed or pasted text by string work alone, without a look at the file system.
 * The functions share no state; input that gives no usable name comes back as none, as 0 or as a
 * fixed default, depending on the function.
 */
#include "util/text/names.hpp"

#include <string>

#include "util/text/case_map.hpp"
#include "util/text/unicode.hpp"

namespace wendro::text {

std::string vault_slug(std::string_view name, const std::set<std::string, std::less<>>& taken) {
  const std::string lower = unicode_lower(trim_unicode_space(name));
  std::string slug;
  for (std::size_t i = 0; i < lower.size();) {
    auto cp = next_code_point(lower, i);
    if (cp && *cp < 0x80 && ((*cp >= 'a' && *cp <= 'z') || (*cp >= '0' && *cp <= '9'))) {
      slug += static_cast<char>(*cp);
    } else if (!slug.empty() && slug.back() != '-') {
      // Added only after a letter or digit, so a run gives one dash and none leads: "My  Notes!"
      // becomes "my-notes-" here, and the loop below takes the last dash off.
      slug += '-';
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  if (slug.empty()) slug = "vault";
  // The slug is pure ASCII by now, so a cut by bytes splits no character.
  if (slug.size() > 40) slug.resize(40);
  if (!taken.contains(slug)) return slug;
  // With "notes" and "notes-2" taken, n = 3 gives "notes-3".
  for (int n = 2;; ++n) {
    std::string candidate = slug + "-" + std::to_string(n);
    if (!taken.contains(candidate)) return candidate;
  }
}

std::optional<std::string> repo_name_from_url(std::string_view address) {
  std::string_view s = trim_unicode_space(address);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  if (auto cut = s.find_last_of("/:"); cut != std::string_view::npos) s.remove_prefix(cut + 1);
  if (s.ends_with(".git")) s.remove_suffix(4);
  // An address ending in "/.git" has nothing left once the suffix is gone.
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

std::size_t repo_path_segments(std::string_view path) {
  std::size_t count = 0;
  for (;;) {
    const std::size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    // An empty name comes from an empty path or a leading, doubled or trailing slash: "owner/"
    // leaves "" for the second round and gives 0.
    if (name.empty() || name == "." || name == "..") return 0;
    for (char c : name)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'))
        return 0;
    ++count;
    if (slash == std::string_view::npos) return count;
    path.remove_prefix(slash + 1);
  }
}

std::string path_file_name_any_separator(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  if (auto cut = path.find_last_of("/\\"); cut != std::string_view::npos) path.remove_prefix(cut + 1);
  return std::string(path);
}

bool name_in_set(const std::set<std::string, std::less<>>& names, std::string_view name) {
  return names.contains(name);
}

std::optional<std::string> windows_component_name(std::string_view component) {
  if (component.empty() || component == "." || component == ".." ||
      component.find_first_of("/\\") != std::string_view::npos)
    return std::nullopt;
  // A drive prefix ("C:") is no normal component either.
  if (component.size() == 2 && component[1] == ':' &&
      ((component[0] >= 'A' && component[0] <= 'Z') || (component[0] >= 'a' && component[0] <= 'z')))
    return std::nullopt;
  // The cut at the colon comes first, so that dots and spaces in front of it are trailing ones for
  // the loop below: ".git. ::$DATA" becomes ".git. ", then ".git".
  std::string_view name = component.substr(0, component.find(':'));
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  // This can be an empty string rather than none: "..." and ":x" both leave nothing.
  return std::string(name);
}

}  // namespace wendro::text
