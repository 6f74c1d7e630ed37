#pragma once
// The Claude Code processes running on this machine: `wendro ps` lists them, and `wendro adopt`
// without --pid lets the user pick one.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/console.hpp"
#include "util/error.hpp"

namespace wendro::client {

struct ClaudeProcess {
  std::uint32_t pid = 0;
  std::optional<std::string> cmdline;
  std::optional<std::string> working_dir;  // the folder of the process's executable
  bool operator==(const ClaudeProcess&) const = default;
};

// Processes whose program name starts with "claude" (any letter case), from /proc.
Result<std::vector<ClaudeProcess>> list_claude_processes();

// At most 28 characters: a longer text is "..." and its last 25 characters.
std::string shorten_dir_left(std::string_view text);

Result<void> print_claude_processes(const Console& console, const std::vector<ClaudeProcess>& processes);
// Lists the processes, asks for a number and reads one line of `in`; the chosen pid.
Result<std::uint32_t> pick_claude_process(const Console& console, const std::vector<ClaudeProcess>& processes,
                                          std::FILE* in);

}  // namespace wendro::client
