#pragma once
// What a process in a session's tree is, from its program name and command line: a wrapper that
// starts another program as someone else, a terminal helper, a shell waiting for input, a shell
// running a command (with the command's text), a coding agent, or anything else. Pure functions
// of the snapshot entry; the snapshot itself is taken elsewhere.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::daemon::session_process {

// One process of a snapshot.
struct ProcessEntry {
  std::string name;               // the program's file name
  std::vector<std::string> args;  // its command line, program first
  std::optional<std::uint32_t> parent_pid;
  std::uint32_t pid = 0;
};

struct ProcessRole {
  enum class Kind : std::uint8_t { wrapper, helper, interactive_shell, shell_command, agent, other };
  Kind kind = Kind::other;
  std::string command;  // shell_command only
  bool operator==(const ProcessRole&) const = default;
};

// The file name after the last "/" or "\", without one leading "-" (a login shell), in ASCII
// lower case, without a trailing ".exe".
std::string program_base_name(std::string_view path);

ProcessRole classify_process(const ProcessEntry& process);

// White space runs collapsed to single blanks; over 120 characters, the first 117 and "...".
std::string shorten_command_text(std::string_view text);

}  // namespace wendro::daemon::session_process
