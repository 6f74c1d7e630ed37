#pragma once
// The role prompts of a company's employees as the roster editor saves them: which repository
// paths the app may touch, and role prompt edits checked and resolved before they are written.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/factory/company/roster.hpp"
#include "daemon/factory/rules/file_rules.hpp"
#include "protocol/company/company.hpp"
#include "util/error.hpp"

namespace wendro::factory {

inline constexpr std::size_t kMaxRolePromptBytes = 20000;

// The company files follow the Files tab's path and text rules: one rule each, named here as
// the roster editor uses them.
inline bool is_safe_relative_path(std::string_view path) { return is_plain_relative_path(path); }
inline std::string normalize_role_prompt(std::string_view text) { return normalize_file_text(text); }

// A ".md" path of plain segments (ASCII letters, digits, "-", "_", "."), none starting with ".".
bool is_company_markdown_path(std::string_view path);

// The role prompt paths a roster's employees name, sorted and each once.
std::vector<std::string> role_prompt_paths(const std::vector<RosterEmployee>& employees);
// A ".wendro/" path without hidden segments below it, or a company markdown path.
bool is_editable_factory_file(std::string_view path);

struct RolePromptEdit {
  std::string path;
  std::string text;  // normalised
  bool operator==(const RolePromptEdit&) const = default;
};
Result<std::vector<RolePromptEdit>> check_role_prompt_edits(const std::vector<CompanyEmployeeEdit>& employees);

// The current role prompt files by path; none for a file too long to load into the app.
using RolePromptFiles = std::map<std::string, std::optional<std::string>>;
Result<void> check_role_prompt_sources(const std::vector<CompanyEmployeeEdit>& employees, const RolePromptFiles& existing);

// The text each role prompt path will have once the edits are written.
Result<std::map<std::string, std::string>> resolve_role_prompts(const std::vector<CompanyEmployeeEdit>& employees,
                                                                const std::map<std::string, std::string>& current);

}  // namespace wendro::factory
