#pragma once
// A roster edit written back as roster text: the fixed comment header of its kind, one empty
// line, then the TOML; the text is read back through the roster checks before it is returned.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/company/company.hpp"
#include "util/error.hpp"

namespace wendro::factory {

// Trimmed, without empty entries and without later repeats of an entry (ASCII case ignored).
std::vector<std::string> clean_name_list(const std::vector<std::string>& names);

// A team roster edited from one folder project, which shows only the employees working there:
// the edit, then the stored employees that work only in other folder projects.
std::vector<CompanyEmployeeEdit> merge_team_roster(std::vector<CompanyEmployeeEdit> edited,
                                                   const std::vector<CompanyEmployeeEdit>& stored, std::string_view project);

// An employee's `repos` as the roster file writes them: trimmed, empty entries dropped, and an
// entry that starts with `prefix` ("{organization}/", ASCII case aside) without it. No prefix
// (the folder team, whose entries are folder project names) leaves the entries whole.
std::vector<std::string> strip_owner_prefix(const std::vector<std::string>& repos, std::optional<std::string_view> prefix);

// The company header with an organisation, the team header without.
std::string_view roster_header(bool company);

Result<std::string> render_roster(const CompanyRosterEdit& edit, std::optional<std::string_view> organization);

}  // namespace wendro::factory
