#pragma once
// The turns of a Claude Code session file newer than a cutoff as agent transcript lines: the
// person's prompts as "wendro_user" entries, the agent's messages and tool results in the form
// of the streaming output, and a "result" line closing each turn. Pure; malformed lines are
// passed over.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/agent/tui_import.hpp"

namespace wendro::daemon::agent {

// The conversion's state; `lines` and `turns` are what it hands back.
struct TranscriptBuilder {
  std::vector<std::string> lines;
  std::uint64_t turns = 0;
  const std::set<std::string>* known = nullptr;
  std::int64_t cutoff = 0;
  bool full_import = false;  // cutoff below 1: SDK-written lines too, their prompts unwrapped
  bool turn_open = false;
};

// A cutoff below 1 converts the whole file.
TuiImport convert_claude_transcript(std::string_view bytes, std::int64_t cutoff, const std::set<std::string>& known);

void close_turn(TranscriptBuilder& builder);
void push_user_entry(TranscriptBuilder& builder, const std::string& text, std::int64_t at_ms,
                     const std::optional<std::string>& source_uuid);
// Whether a user text is a prompt worth importing, and how it reads: slash commands with their
// arguments, "!" commands; the program's own notices are none.
std::optional<std::string> claude_prompt_text(std::string_view text);
// The trimmed text between the first <tag> and the first </tag> after it.
std::optional<std::string> tag_content(std::string_view text, std::string_view tag);
std::string strip_for_sdk_entry(bool sdk_entry, std::string_view text);

}  // namespace wendro::daemon::agent
