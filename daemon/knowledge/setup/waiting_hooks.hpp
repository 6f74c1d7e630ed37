#pragma once
// The waiting-state hooks of Claude Code and Gemini CLI in their `settings.json`: groups that
// run `wendro internal notify-state` when the agent waits, goes idle, fails or runs a
// sub-agent. A hook is the daemon's when its command contains "internal notify-state"; the
// user's own hooks, groups and events stay beside them.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "daemon/knowledge/setup/setup_context.hpp"

namespace wendro::knowledge {

struct HookSpec {
  std::string_view event;
  std::optional<std::string_view> matcher;
  std::string_view args;
};

struct HookTool {
  std::string_view tool;
  std::string_view key;
  std::string_view label;
  std::span<const HookSpec> hooks;
};

// Claude Code's row, then Gemini CLI's.
std::span<const HookTool> hook_tools();

// The client program quoted for a POSIX shell (single quotes, `'\''` for a quote), then
// "internal notify-state" and the arguments. A path holding a line break is refused.
std::expected<std::string, std::string> notify_state_command(std::string_view client_program, std::string_view args);

inline constexpr std::string_view kNotifyStateMark = "internal notify-state";

// Blocking. The row's "attention:<tool>" check: the daemon's groups taken out and, when AI
// set-up is on, appended after the user's groups of each event.
AiSetupCheck settings_hook_check(const SetupContext& context, const HookTool& row);

}  // namespace wendro::knowledge
