#pragma once
// The commands a node offers: one per shell found on the machine and the Claude agent, stale
// ones pruned, and an agent program's arguments.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/config/daemon_config.hpp"

namespace wendro::config {

// One enabled command per shell found on the machine, then "Claude agent" when the claude
// program is on the search path.
std::vector<NodeCommand> detect_shells();

// True when some command's program has the file stem "claude" (ASCII case ignored).
bool has_claude_command(const std::vector<NodeCommand>& commands);

// "Claude agent" running `claude_bin` when that is an existing file, else the claude program of
// the search path; none when neither exists.
std::optional<NodeCommand> claude_agent_command(std::string_view claude_bin);

// Keeps every command unless its program is an absolute path to nothing; each dropped one is
// logged.
std::vector<NodeCommand> drop_missing_commands(std::vector<NodeCommand> commands);

// The base arguments, then "--model" and the model when given, then the extra arguments.
std::vector<std::string> agent_command_args(std::span<const std::string> base, std::optional<std::string_view> model,
                                            std::span<const std::string> extra);

}  // namespace wendro::config
