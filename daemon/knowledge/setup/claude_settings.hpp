#pragma once
// Two checks of Claude Code's `settings.json`: the tool approvals that let every tool of the
// `wendro` MCP server run without a prompt while its six delete tools still ask, and smooth
// scrolling, where the daemon only ever adds values the user has not set.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "daemon/knowledge/setup/setup_context.hpp"
#include "util/json/value.hpp"

namespace wendro::knowledge {

// The member `name` of `permissions` with `entries` removed, then appended when `present`; an
// array that only they filled goes (an empty one the user wrote stays).
// Error: "permissions.<name> is not a list".
std::expected<void, std::string> set_managed_list_entries(json::Value& permissions, std::string_view name,
                                                          std::span<const std::string> entries, bool present);

// Blocking. "approvals:claude".
AiSetupCheck tool_approval_check(const SetupContext& context);
// Blocking. "scroll:claude".
AiSetupCheck scroll_check(const SetupContext& context);

}  // namespace wendro::knowledge
