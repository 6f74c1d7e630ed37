#pragma once
// A roster edit written back as roster text: the fixed comment header of its kind, one empty
// line, then the TOML; the text is read back through the roster checks before it is returned.

#include <optional>
#include <string>
#include <string_view>

#include "protocol/company/company.hpp"
#include "util/error.hpp"

namespace wendro::factory {

// The company header with an organisation, the team header without.
std::string_view roster_header(bool company);

Result<std::string> render_roster(const CompanyRosterEdit& edit, std::optional<std::string_view> organization);

}  // namespace wendro::factory
