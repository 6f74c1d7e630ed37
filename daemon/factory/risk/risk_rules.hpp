#pragma once
// The risk rules of a project: `.wendro/factory/risk.toml` of the repository and the project's
// stored text, each read strictly, merged into one list (the file's rules first), and combined
// into the file's new text when the owner publishes the project's rules.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/factory/rule_files.hpp"
#include "util/error.hpp"

namespace wendro::factory {

inline constexpr std::string_view kRiskFile = ".wendro/factory/risk.toml";

// The rules of one text in file order; every rule needs a non-blank path.
Result<std::vector<RiskRule>> parse_risk_rules(std::string_view text);

// The file's rules followed by the project's, nothing dropped or merged.
Result<std::vector<RiskRule>> merge_risk_rules(std::optional<std::string_view> file_text,
                                               std::optional<std::string_view> project_text);

// The file's text with the project's rules appended, when the result reads as the two lists in order.
Result<std::string> combine_risk_rules(std::optional<std::string_view> file_text, std::string_view project_text);

}  // namespace wendro::factory
