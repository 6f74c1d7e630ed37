#pragma once
// `wendro internal`: what agent programs run from their hooks inside a session, never by
// hand. `name-session` renames the session, `stop` reports a team worker's exit from its Stop
// hook, `notify-state` reports that the agent waits for the user, that a turn failed, or a
// subagent step. Outside a session they do nothing and succeed; `notify-state` never fails
// because the daemon is unreachable.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/cli/root_options.hpp"
#include "protocol/session/subagent_event.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"

#include <boost/asio/awaitable.hpp>

namespace wendro::client {

bool is_internal_command(const cli::Matches& command);
boost::asio::awaitable<int> run_internal_command(const RootOptions& root, const cli::Matches& command,
                                                 const Console& console);

// What `internal` was given: the subcommand, its valued options and its flags, by their
// command-line spellings ("--session-id").
struct InternalArgs {
  std::string subcommand;
  std::map<std::string, std::string, std::less<>> values;
  std::vector<std::string> flags;
  bool flag(std::string_view name) const;
  std::optional<std::string> value(std::string_view name) const;
};
// Read from the command table's matches of `internal <subcommand>`.
Result<InternalArgs> internal_args_from(const cli::Matches& command);

// The last assistant message of a transcript (JSON lines), or none; an unreadable file fails.
Result<std::optional<std::string>> last_assistant_text(const std::filesystem::path& path);
// The non-blank "question" texts of the hook's questions, trimmed, in order.
std::vector<std::string_view> asked_questions(const json::Array& questions);
// The question the agent waits on: the payload's message, else its questions, one a line.
std::optional<std::string> hook_waiting_prompt(const json::Value& payload);
// The subagent step a Claude Code hook payload describes, if any.
std::optional<SessionSubagentEvent> parse_subagent_event(const json::Value& payload);

}  // namespace wendro::client
