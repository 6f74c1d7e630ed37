#pragma once
// The texts made from a review: what goes back to the engineer when the reviewer found blocking
// problems, the review section of the pull request's description, and the diff as the reviewer
// reads it; and the final answer of an agent run read from its program's JSON output.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/agent/providers/provider.hpp"
#include "protocol/factory/item.hpp"

namespace wendro::factory {

inline constexpr std::size_t kMaxReviewDiffChars = 60000;

// One line per P1 finding: "- {file}: {text}" or "- {text}".
std::string blocking_findings_list(const std::vector<FactoryFinding>& findings);
std::string blocking_findings_message(const std::vector<FactoryFinding>& findings);

std::string review_summary(const std::optional<FactoryRisk>& risk, const std::optional<FactoryReview>& review);

// The diff whole up to 60,000 characters; past that its start and where to read the rest.
std::string diff_for_review(std::string_view diff, std::string_view base, std::string_view clone_folder);

// A reviewer's earlier findings, one "- P1: file: text" line each.
std::string finding_lines(const std::vector<FactoryFinding>& findings);
// The evidence a run captured, one "- `{folder}/{name}` (image): caption" line each.
std::string evidence_lines(const std::vector<FactoryEvidence>& evidence, std::string_view folder);

// The trimmed text fenced, not clipped.
std::string quote_trimmed(std::string_view text);

// The final answer of an agent run: for Claude, whose output ends in a result line, the last
// `{"type":"result","result":"..."}` line; for the others, which write none, the newest reply
// after the last user turn the daemon wrote.
std::optional<std::string> agent_result_text(AgentProvider provider, const std::vector<std::string>& lines);

}  // namespace wendro::factory
