#pragma once
// What a terminal session's pseudo-terminal runs: the command text (the request's, the default
// shell, or a detected one), resolved through the node's command registry or split as a command
// line (never handed to a shell), the rules for the Claude program, agent login commands, the
// wrapping for another account, and the child's environment.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/session/neighbours.hpp"
#include "daemon/session/side_tables.hpp"
#include "protocol/session/terminal_kind.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon {
class SessionManager;
}

namespace wendro::daemon::session {

// True when the file name, lower-cased and without ".exe", is a known shell.
bool is_shell_program(std::string_view program);
// `$SHELL` when set, else "/bin/sh".
std::string platform_default_shell();
// The words of a command text, as a shell would split it: Unicode white space separates words
// outside quotes (runs give no empty word); single quotes keep everything; inside double quotes
// a backslash escapes only '"' and '\\'; outside quotes a backslash keeps the next character,
// and a last backslash is kept. Quotes join with the text around them; an empty quoted pair is
// an empty word; an unclosed quote ends with the text.
std::vector<std::string> split_command_words(std::string_view text);
// A session's command text: trimmed; empty gives no words; a text naming an existing file (not
// a folder) is that one word; any other is split by split_command_words.
std::vector<std::string> session_command_words(std::string_view text);
// Equal to `claude_bin`, or a last path component whose part before its first "." is "claude"
// in any letter case.
bool is_claude_program(std::string_view program, std::string_view claude_bin);
// "claude auth login", "codex login", "opencode auth login" by the program's file stem (exact).
std::optional<AgentLoginKind> login_command_provider(std::string_view program, const std::vector<std::string>& args);

struct TerminalCommandRequest {
  std::optional<std::string> command;
  std::optional<std::vector<std::string>> arguments;
  std::optional<std::string> run_as_user;
  std::optional<std::map<std::string, std::string>> env;
  std::optional<CredentialScope> credential_scope;
  Uuid session_id;
  std::string working_dir;
  std::map<std::string, std::string> team_env;  // team sessions only
};

struct ResolvedCommand {
  std::string program;
  std::vector<std::string> args;
  TerminalKind kind;
  std::optional<AgentLoginKind> login;
  std::string display_command;
  std::vector<std::string> deferred_names;
  std::map<std::string, std::string> env;
  PtySpawnSpec spawn_spec;
};

// Errors: "command is empty", the run-as helper's errors, the refusals of deferring run-as
// variables.
Result<ResolvedCommand> resolve_terminal_command(const SessionManager& sessions, const TerminalCommandRequest& request);

}  // namespace wendro::daemon::session
