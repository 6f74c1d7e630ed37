#pragma once
// What an agent's transcript keeps of the shell commands a user ran in it: a "wendro_shell"
// entry when a command starts and a "wendro_shell_result" entry when it ends, and the block of
// text that shows the agent, with the user's next turn, the results since the user's last
// message (the last five, each output cut to its last 4096 bytes).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/shell_commands/shell_command.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::shell_commands {

inline constexpr std::size_t kShownResults = 5;
inline constexpr std::size_t kShownOutputBytes = 4096;

struct ShellResult {
  std::string output;  // the final screen
  std::optional<std::int32_t> code;
  bool truncated = false;
  std::optional<StopReason> stopped;
};

// The entries as single-line JSON with their keys in order; `at_ms` is when they were built.
std::string shell_entry_line(const Uuid& run_id, std::string_view command, std::int64_t at_ms);
std::string shell_result_line(const Uuid& run_id, const ShellResult& result, std::int64_t at_ms);

// The block for the agent from its transcript lines (oldest first); none without results since
// the last user turn the daemon wrote.
std::optional<std::string> render_shell_results(const std::vector<std::string>& transcript);

}  // namespace wendro::daemon::shell_commands
