#pragma once
// What a run's agent and reviewer are told about evidence: the instructions in the brief (with
// a hint for each capture tool found on the node), the reminder when a project that wants
// evidence got none, the reviewer's section listing the files, and the pull request's line.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/factory/item.hpp"

namespace wendro::factory {

// Off: nothing asked; Auto: when a person can see the change; On: for every change.
enum class EvidenceMode { Off, Auto, On };

inline constexpr std::string_view kEvidenceFolder = ".wendro/evidence";

// `{clone}/.wendro/evidence`, the clone's trailing slashes removed.
std::string evidence_folder_of(std::string_view clone);

// The one-line hint of a capture tool the brief names (exact, case-sensitive names); none for
// a tool it does not know.
std::optional<std::string> capture_tool_hint(std::string_view tool, std::string_view evidence_dir);

// None for Off.
std::optional<std::string> evidence_instructions(EvidenceMode mode, std::string_view clone, const std::vector<std::string>& tools,
                                                 bool browser_tools);

std::string evidence_nudge(std::string_view clone);

// Empty without evidence; the captions are marked as data.
std::string reviewer_evidence_section(std::string_view reviewer_clone, const std::vector<FactoryEvidence>& evidence);

// "\nEvidence: 2 screenshots and 1 recording of this change in the Wendro factory run.", or
// none without evidence.
std::optional<std::string> evidence_summary_line(const std::vector<FactoryEvidence>& evidence);

}  // namespace wendro::factory
