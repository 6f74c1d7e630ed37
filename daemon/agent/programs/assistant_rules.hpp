#pragma once
// What makes the built-in assistant the assistant when its program starts: the instructions
// appended to its system prompt, the deny rules that keep it from running shell commands,
// reading the daemon's own configuration and data, and editing coding-agent and shell
// configuration, and the assistant tools it may use instead of the agent-messaging ones.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::daemon::agent {

// The instructions text (Markdown), passed as it is.
extern const std::string_view assistant_instructions;

// "Bash", a Read rule per protected glob and per daemon folder (the configuration folder and
// the data folder; one that cannot be resolved or named is left out with a warning), then an
// Edit rule per protected glob.
std::vector<std::string> assistant_deny_rules(const std::vector<std::filesystem::path>& daemon_folders);

// A folder in the rule form: "/etc/x" gives "//etc/x/**", "C:\x" gives "//c/x/**", with "*",
// "?", "[" and "\" escaped; none, with a warning, for any other form (relative, network share,
// not UTF-8, holding parentheses).
std::optional<std::string> assistant_read_rule(std::string_view folder);

// A TOML basic string: quotes, backslashes and control characters escaped.
std::string quoted_toml_string(std::string_view text);

}  // namespace wendro::daemon::agent
