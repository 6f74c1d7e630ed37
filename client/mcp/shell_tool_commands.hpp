#pragma once
// The shell forms of the `wendro mcp` tools: `notes`, `time`, `settings`, `agent-cli` and
// `tool`. Each subcommand is read into its record, mapped to exactly one tool call with the
// arguments an agent would pass, and run through the same body as an agent's call, so a
// command and its tool answer alike. The client checks no value: the tools do.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/mcp/tool_roundtrip.hpp"
#include "client/cli/root_options.hpp"
#include "util/json/value.hpp"

namespace wendro::client::mcp {

struct NotesCommand {
  struct Vaults {};
  struct Ls { std::optional<std::string> vault; };
  struct Search { std::string query; std::optional<std::string> vault; };
  struct Read { std::string path; std::optional<std::string> vault; };
  struct Write {
    std::string path;
    std::optional<std::string> content, file, base_sha256, vault;
  };
  struct Mv { std::string from, to; std::optional<std::string> vault; };
  struct Rm { std::string path; std::optional<std::string> vault; };
  std::variant<Vaults, Ls, Search, Read, Write, Mv, Rm> v;
};

struct TimeProjectCommand {
  struct Add { std::string name; std::optional<std::string> client, color; };
  struct Edit {
    std::string project;
    std::optional<std::string> name, client, color;
    bool archive = false, unarchive = false;
  };
  struct Rm { std::string project; };
  std::variant<Add, Edit, Rm> v;
};

struct TimeCommand {
  struct Status {};
  struct Start { std::optional<std::string> description, project; std::vector<std::string> tags; };
  struct Stop { std::optional<std::string> entry; };
  struct Ls { std::optional<std::string> from, to; };
  struct Add {
    std::optional<std::string> description;
    std::string start;
    std::optional<std::string> end;
    std::optional<std::uint64_t> minutes;
    std::optional<std::string> project;
    std::vector<std::string> tags;
  };
  struct Edit {
    std::string entry_id;
    std::optional<std::string> description, start, end;
    std::optional<std::uint64_t> minutes;
    std::optional<std::string> project;
    std::vector<std::string> tags;
    bool no_tags = false;
  };
  struct Rm { std::string entry_id; };
  std::variant<Status, Start, Stop, Ls, Add, Edit, Rm, TimeProjectCommand> v;
};

struct SettingsCommand {
  struct Ls {};
  struct Get { std::string key; };
  struct Set { std::string key; std::optional<std::string> value, file; };
  struct Unset { std::string key; };
  std::variant<Ls, Get, Set, Unset> v;
};

struct AgentCliCommand {
  struct Status { std::optional<std::string> node; };
  struct Update { std::optional<std::string> node; };
  struct AutoUpdate { std::string state; std::optional<std::string> node; };
  std::variant<Status, Update, AutoUpdate> v;
};

struct ToolCommand {
  struct Ls { bool json = false; };
  struct Call { std::string name; std::string args = "{}"; };
  std::variant<Ls, Call> v;
};

// The parser's matches of `<group> <sub>` as the group's record. Errors are the parser's own:
// a missing or unknown subcommand, a missing required value.
Result<NotesCommand> read_notes_command(const cli::Matches& matches);
Result<TimeCommand> read_time_command(const cli::Matches& matches);
Result<SettingsCommand> read_settings_command(const cli::Matches& matches);
Result<AgentCliCommand> read_agent_cli_command(const cli::Matches& matches);
Result<ToolCommand> read_tool_command(const cli::Matches& matches);

// One tool and its arguments object.
struct ShellToolCall {
  std::string tool;
  json::Value arguments;
};

// Every pair that has a value, under its key; the keys of one list are distinct.
json::Value json_object_from_pairs(std::vector<std::pair<std::string, std::optional<json::Value>>> pairs);
// None for an empty list, else the texts as a JSON array in their order.
std::optional<json::Value> tags_argument(const std::vector<std::string>& tags);

// Reads all of standard input as UTF-8 text.
using TextInput = std::function<Result<std::string>()>;

// The note text of `write` comes from --content, else --file, else standard input.
Result<ShellToolCall> notes_tool_call(NotesCommand command, const TextInput& read_stdin);
ShellToolCall time_tool_call(TimeCommand command);
// The value of `set` comes from VALUE, else --file, else standard input, line breaks at its
// end removed.
Result<ShellToolCall> settings_tool_call(SettingsCommand command, const TextInput& read_stdin);
ShellToolCall agent_cli_tool_call(AgentCliCommand command);

// Each maps its record to one tool call and runs it, printing the tool's text; a text that
// cannot be read fails before any tool runs.
Task<Result<void>> run_notes_command(const ToolConnectSettings& settings, NotesCommand command, const Console& console,
                                     const TextInput& read_stdin);
Task<Result<void>> run_time_command(const ToolConnectSettings& settings, TimeCommand command, const Console& console);
Task<Result<void>> run_settings_command(const ToolConnectSettings& settings, SettingsCommand command,
                                        const Console& console, const TextInput& read_stdin);
Task<Result<void>> run_agent_cli_command(const ToolConnectSettings& settings, AgentCliCommand command,
                                         const Console& console);

// `notes`, `time`, `settings` or `agent-cli` with a subcommand.
bool is_shell_tool_command(const cli::Matches& command);
// Resolves the tool connection first (no token: nothing is read), then maps and runs the call.
Task<int> run_shell_tool_command(const RootOptions& root, const cli::Matches& command, const Console& console,
                                 TextInput read_stdin);

}  // namespace wendro::client::mcp
