#pragma once
// Converting a Claude Code session file (one JSON object per line) into agent transcript lines:
// user prompts become "wendro_user" entries, assistant and tool-result lines are copied in the
// streaming form, and every turn is closed by a "result" line. Lines at or before the cutoff, or
// with a known id, are left out. A pure function over bytes already read; malformed lines are
// skipped.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "daemon/agent/conversation/tui_import.hpp"

namespace wendro::daemon::agent {

// A cutoff below 1 converts everything, SDK-started lines included, with the daemon's wrapping
// removed from their prompts.
TuiImport convert_claude_transcript(std::string_view bytes, std::int64_t cutoff_ms, const std::set<std::string>& known_ids);

// What a user text reads as in the transcript: a slash command with its arguments, "!" and a
// shell input, nothing for the tool's own notices, else the text as it came.
std::optional<std::string> claude_prompt_text(std::string_view text);
// The trimmed text between the first <tag> and the first </tag> after it.
std::optional<std::string> tag_content(std::string_view text, std::string_view tag);
std::string strip_for_sdk_entry(bool sdk_entry, std::string_view text);

// The "text" of every "wendro_user" line.
std::vector<std::string> session_prompt_texts(const std::vector<std::string>& lines);

}  // namespace wendro::daemon::agent
