/*
 * Checks the role prompts that arrive with a roster edit and works out the text each prompt path
 * ends up with. check_role_prompt_edits judges the edits by themselves, check_role_prompt_sources
 * compares them with the files already there, and resolve_role_prompts joins edits and current
 * texts into one map. Several employees may name the same path, so texts are kept per path, not
 * per employee. File contents are passed in and results handed back; the functions themselves read
 * and write no files.
 */
#include "daemon/factory/company/role_prompts.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

// The empty test refuses a leading, doubled or trailing slash, and the leading-dot test covers
// ".", ".." and hidden names at once.
bool markdown_segment(std::string_view s) {
  if (s.empty() || s.starts_with('.')) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'))
      return false;
  return true;
}

std::string trimmed(std::string_view s) { return std::string(text::trim_unicode_space(s)); }

}  // namespace

// "roles/dev.md" is split into "roles" and "dev.md" and passes; a bare ".md" has the right ending
// but fails as a segment that starts with a dot.
bool is_company_markdown_path(std::string_view path) {
  if (!path.ends_with(".md")) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (!markdown_segment(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start)))
      return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::vector<std::string> role_prompt_paths(const std::vector<RosterEmployee>& employees) {
  std::vector<std::string> out;
  for (const RosterEmployee& e : employees) out.push_back(e.role);
  std::ranges::sort(out);
  // unique drops only neighbouring repeats, so the sort has to come first.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool is_editable_factory_file(std::string_view path) {
  if (!is_safe_relative_path(path)) return false;
  // The 8 characters cut off are ".wendro/" itself. Searching for "/." finds ".wendro/a/.b" but
  // not ".wendro/.b", whose slash was cut away, hence the second test.
  if (path.starts_with(".wendro/")) return path.substr(8).find("/.") == std::string_view::npos && !path.substr(8).starts_with('.');
  return is_company_markdown_path(path);
}

Result<std::vector<RolePromptEdit>> check_role_prompt_edits(const std::vector<CompanyEmployeeEdit>& employees) {
  std::vector<RolePromptEdit> edits;
  for (const CompanyEmployeeEdit& e : employees) {
    if (!e.role_text) continue;
    const std::string path = trimmed(e.role);
    if (!is_company_markdown_path(path))
      return failf("the role prompt of '{}' must be a .md file in the company repository (letters, digits, '.', '_', '-' "
                   "and '/', no dot folders), not '{}'",
                   e.name, path);
    std::string text = normalize_role_prompt(*e.role_text);
    if (text::trim_unicode_space(text).empty()) return failf("the role prompt of '{}' is empty", e.name);
    // Measured after normalising and in bytes, so a letter outside ASCII counts more than once.
    if (text.size() > kMaxRolePromptBytes)
      return failf("the role prompt of '{}' is longer than {} bytes", e.name, kMaxRolePromptBytes);
    bool skip = false;
    // Employees sharing a path must agree on its normalised text; the edit is then kept once.
    for (const RolePromptEdit& earlier : edits) {
      if (earlier.path != path) continue;
      if (earlier.text != text) return failf("two employees share {} with different text", path);
      skip = true;
    }
    if (!skip) edits.push_back({path, std::move(text)});
  }
  return edits;
}

Result<void> check_role_prompt_sources(const std::vector<CompanyEmployeeEdit>& employees, const RolePromptFiles& existing) {
  for (const CompanyEmployeeEdit& e : employees) {
    const std::string path = trimmed(e.role);
    const auto found = existing.find(path);
    // A file too long to load is present in the map without a text. It therefore counts as
    // existing, and an employee who sends no new text may keep it.
    if (!e.role_text && found == existing.end())
      return failf("{} does not exist yet; write the role prompt of '{}'", path, e.name);
    if (e.role_text && found != existing.end() && !found->second)
      return failf("{} is too long to edit in the app; edit it in the company repository", path);
  }
  return {};
}

Result<std::map<std::string, std::string>> resolve_role_prompts(const std::vector<CompanyEmployeeEdit>& employees,
                                                                const std::map<std::string, std::string>& current) {
  auto edits = check_role_prompt_edits(employees);
  if (!edits) return std::unexpected(std::move(edits.error()));
  std::map<std::string, std::string> out;
  for (const CompanyEmployeeEdit& e : employees) {
    const std::string path = trimmed(e.role);
    const RolePromptEdit* edit = nullptr;
    for (const RolePromptEdit& candidate : *edits)
      if (candidate.path == path) edit = &candidate;
    // An edit wins over the current text, also for an employee who sent none but shares the path
    // with one who did. Current files that no employee names are left out of the result.
    if (edit) {
      out[path] = edit->text;
    } else if (auto it = current.find(path); it != current.end()) {
      out[path] = it->second;
    } else {
      return failf("write the role prompt of '{}'", e.name);
    }
  }
  return out;
}

}  // namespace wendro::factory
