#pragma once
// What the factory knows of the agent programs a factory user runs, apart from running them:
// each provider's program and names, the shell script that installs it into the user's own
// "~/.local/bin", the environment an install runs with, and the one-line reason of a failure.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/agent/providers/provider.hpp"

namespace wendro::factory {

struct AgentProgram {
  std::string_view id;            // "claude": the provider id, and the program's default name
  std::string_view display_name;  // "Claude Code"
};
// None for a provider without a program (OpenRouter runs inside the daemon).
std::optional<AgentProgram> agent_program(AgentProvider provider);
std::string_view provider_display_name(AgentProvider provider);
// "claude", "codex" and "opencode" (trimmed); none for anything else.
std::optional<AgentProvider> provider_from_name(std::string_view name);

// The vendors' install scripts, fetched over HTTPS only.
inline constexpr std::string_view kClaudeInstallAddress = "https://claude.ai/install.sh";
inline constexpr std::string_view kOpenCodeInstallAddress = "https://opencode.ai/install";

// The script that installs the provider's program for the account it runs as; all its output
// goes to standard error, its own failures as "wendro-install: " lines with exit codes 20 to 23.
std::optional<std::string> install_script(AgentProvider provider);
const std::vector<std::pair<std::string, std::string>>& install_environment();

// The text without terminal escape sequences and control characters (tabs kept).
std::string strip_terminal_codes(std::string_view text);
// The last non-empty cleaned line without its "wendro-install: ", at most 400 characters; else
// "exited with code {} and no output" or "was stopped by a signal".
std::string install_failure_text(std::string_view output, std::optional<int> exit_code);

// The first "major.minor.patch" in a program's version output, rebuilt from its numbers.
std::optional<std::string> first_version(std::string_view output);

}  // namespace wendro::factory
