#pragma once
// An agent document on this node for one account: each target's instruction file, the text the
// document renders to for that tool, and how the file stands against it (written by the system
// and untouched, edited since, never written by it...); and applying the document: writing the
// files that may be written, adopting those that already match, refusing edited ones without
// overwrite. The knowledge block a file holds is left out of comparisons and kept when writing.

#include <optional>
#include <string>
#include <vector>

#include "daemon/agent_config_files/templates.hpp"
#include "daemon/agent_config_files/tool_files.hpp"

namespace wendro::daemon::agent_config_files {

// The variables and facts a template of the tool renders with, for this account.
AgentRenderEnv agent_render_env(const AgentFileEnv& env, const CodingToolRow& tool);

// The template text of one target by its mode.
std::string target_body(std::string_view shared, const AgentDocTarget& target);

// The status of one target (state, path, expected and current texts, why it would not be written).
AgentDocTargetStatus agent_doc_target_status(db::Database& db, const AgentFileEnv& env, const AgentDocRecord& doc, const AgentDocTarget& target);
// Every target in order; a later target that reaches the same real file with other text is blocked.
std::vector<AgentDocTargetStatus> list_agent_doc_statuses(db::Database& db, const AgentFileEnv& env, const AgentDocRecord& doc);
// One tool's instruction file of the scope as it stands: its text without the knowledge block,
// and that text with this account's paths as variables when any were found; none when the tool
// keeps no such file in this scope.
std::optional<DiscoveredAgentFile> discover_agent_file(const AgentFileEnv& env, const CodingToolRow& tool);
// Every tool's, in the tools' order.
std::vector<DiscoveredAgentFile> discover_instruction_files(const AgentFileEnv& env);

// `keys`: only those enabled targets (none: every enabled one, reporting nothing for targets that
// cannot be written here).
std::vector<AgentApplyResult> apply_agent_doc_targets(db::Database& db, const AgentFileEnv& env, const AgentDocRecord& doc,
                                                      const std::optional<std::vector<std::string>>& keys, bool overwrite);

}  // namespace wendro::daemon::agent_config_files
