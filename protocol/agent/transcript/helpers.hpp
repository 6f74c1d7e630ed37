#pragma once
// Small helpers over an agent's transcript lines: the reply text a provider line carries, the
// daemon's retry marker and failure records, JSON quoting, and the command that reopens an
// agent's own terminal UI.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/agent/providers/provider.hpp"
#include "protocol/agent/transcript/turns.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"

namespace wendro {

// The reply text of a provider line; none for another shape or a blank text.
std::optional<std::string> extract_message_text(AgentProvider provider, const json::Value& line);
// The newest reply text among the lines after the newest daemon-written user turn ("wendro_user");
// every line counts when there is none.
std::optional<std::string> split_at_last_user_turn(AgentProvider provider, const std::vector<std::string>& lines);
// {"type":"wendro_retry","source":…,"at":<ms now>} as compact text.
std::string retry_marker_line(std::string_view source);
// The failure a "wendro_failure" line records.
std::optional<AgentFailure> failure_record_of_line(std::string_view line);
std::optional<json::Value> parse_json_line(std::string_view text);
// A JSON string literal; C0 and C1 controls other than tab, line feed and carriage return
// as \uXXXX, every other character as it is.
std::string json_quote(std::string_view text);

// The configured programs of the command-line agents.
struct AgentPrograms {
  std::string claude, codex, opencode;
};
struct AgentTuiCommand {
  std::string program;
  std::vector<std::string> arguments;
  bool operator==(const AgentTuiCommand&) const = default;
};
// The program resuming the conversation in its terminal UI ("OpenRouter has no TUI").
Result<AgentTuiCommand> agent_tui_command(AgentProvider provider, const AgentPrograms& programs,
                                          const std::optional<std::string>& conversation_id);

}  // namespace wendro
