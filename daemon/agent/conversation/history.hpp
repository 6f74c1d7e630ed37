#pragma once
// The transcript a client gets when it opens an agent: the stored page as it is, except that
// the streamed deltas of finished turns are dropped, tool-result texts over 8,192 bytes are cut
// with a note and images in tool results become a short text. The store is never changed.

#include <string>
#include <string_view>
#include <vector>

#include "protocol/agent/parts.hpp"

namespace wendro::daemon::agent {

inline constexpr std::size_t kToolResultKeepBytes = 8192;
inline constexpr std::string_view kImageOmitted = "[Image omitted by Wendro when reloading the agent]";

// The text cut at a character boundary within the limit, with "\n\n[Wendro trimmed {n} more
// characters of this tool result when reloading the agent]" (n counts bytes); shorter texts
// are returned whole.
std::string trim_tool_result_text(std::string_view text);

// The entries as sent.
std::vector<AgentTranscriptEntry> history_for_client(std::vector<AgentTranscriptEntry> entries);

}  // namespace wendro::daemon::agent
