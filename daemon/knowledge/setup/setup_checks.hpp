#pragma once
// One account's whole coding-tool set-up in the order the status shows it: the daemon's own
// MCP entries, the plugins' MCP entries, the tool approvals, the waiting-state lines and smooth
// scrolling; then the managed knowledge block with the lessons that apply to the account.

#include <optional>
#include <string>
#include <vector>

#include "daemon/knowledge/setup/setup_context.hpp"
#include "protocol/knowledge/knowledge_entry.hpp"
#include "util/uuid.hpp"

namespace wendro::knowledge {

// Blocking. Every check writes or removes its own files; problems are check states.
std::vector<AiSetupCheck> collect_tool_setup_checks(const SetupContext& context);

// The managed block: the markers, the heading, the guidance lines and the lessons in the given order.
std::string knowledge_block_text(const std::vector<KnowledgeEntry>& lessons);

// Blocking. One "block:<tool>" line per tool with a user instruction file, holding the approved,
// live, global lessons that apply to `node` and the account, oldest first.
std::vector<AiSetupCheck> lesson_instruction_checks(const std::vector<KnowledgeEntry>& entries, const SetupContext& context,
                                                   const std::optional<Uuid>& node, const std::string& account);

}  // namespace wendro::knowledge
