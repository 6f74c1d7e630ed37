#pragma once
// Turns made outside the daemon (in an agent program's own terminal UI, or before the agent was
// created from an outside conversation) brought into the agent's transcript before its next
// start: the pending "wendro_tui" marker found, the conversation's new turns converted and
// appended, and a "wendro_tui_import" marker that closes the episode either way. Codex threads
// are read through the app-server, Claude Code session files from the account's home (the file
// the terminal UI continued the conversation in, when it started a new one).

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/agent/services.hpp"
#include "daemon/db/agents/agents.hpp"
#include "util/json/value.hpp"

namespace wendro::daemon::agent {

// The message as the user typed it: the daemon's leading blocks and instructions and trailing
// sections removed; the input unchanged when it carried none.
std::string_view strip_daemon_wrapping(std::string_view text);

struct TuiMarker {
  std::optional<std::string> conversation_id;
  std::int64_t at = 0;
  std::size_t index = 0;
};
std::optional<TuiMarker> find_tui_marker(const std::vector<std::string>& lines);
std::set<std::string> known_entry_ids(const std::vector<std::string>& lines);
// The "uuid" of the last Claude Code entry before the marker: a continuation file names it.
std::optional<std::string> anchor_uuid_before(const std::vector<std::string>& lines, const TuiMarker& marker);
std::string tui_import_marker_line(bool imported, std::uint64_t turns, std::int64_t at, const std::optional<std::string>& reason);

struct TuiImport {
  std::vector<std::string> lines;
  std::uint64_t turns = 0;
  std::optional<std::string> conversation_id;  // the new id the terminal UI continued under
};
TuiImport convert_codex_turns(const std::vector<json::Value>& turns, std::int64_t cutoff, const std::set<std::string>& known);

// The turns of a Claude Code conversation made after the marker, from the session file the
// terminal UI wrote. Errors: "Claude wrote no session file for this folder", the file's.
Result<TuiImport> read_claude_tui_turns(const std::string& home, const std::string& folder, const std::string& conversation,
                                         const TuiMarker& marker, const std::vector<std::string>& lines);

// Errors: the store's; the import's own failures become the closing marker's reason.
Result<void> import_tui_turns(const AgentServices& services, const db::AgentInfoRow& agent, const std::optional<std::string>& run_as);

}  // namespace wendro::daemon::agent
