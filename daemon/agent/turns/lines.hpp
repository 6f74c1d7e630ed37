#pragma once
// The lines the daemon writes into an agent's transcript and the readings of a transcript that
// decide whether its newest turn is still open. Pure functions: no store, no clock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/session/agent_program/agent_failure.hpp"
#include "protocol/agent/providers/provider.hpp"
#include "util/json/value.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::agent {

inline constexpr std::string_view kProcessStoppedText =
    "The agent process stopped before finishing this reply. Send the message again to retry it.";
inline constexpr std::string_view kResponseStoppedText = "The response was stopped.";
inline constexpr std::string_view kRestartClosingNote =
    "This node restarted before the agent finished this reply. Send the message again to retry it.";
inline constexpr std::string_view kContinuationPrompt =
    "This node restarted (for example for a Wendro update) while you were working, which stopped you mid-reply and "
    "ended any command you had running. Continue where you left off; run an interrupted step again if it did not "
    "finish.";
// The continuations a turn gets across restarts before the next start closes it.
inline constexpr std::size_t kRestartLimit = 2;

// The provider-shaped line that ends a turn as failed, keys sorted: claude {"is_error":true,
// "result":…,"subtype":"interrupted","type":"result"}, codex {"error":{"message":…},
// "type":"turn.failed"}, opencode and openrouter {"error":…,"success":false,"type":"wendro_result"}.
std::string stopped_turn_line(AgentProvider provider, std::string_view text);
// The line that records a permission prompt as cancelled: the program that asked it is gone.
std::string cancelled_prompt_line(std::string_view request_id);
// The same with "wendro_failure" {kind, detail}: a failure the daemon recorded, no recovery.
std::string failed_turn_line(AgentProvider provider, session::AgentFailureKind kind, std::string_view detail);
// {"at":…,"cause":…,"type":"wendro_continue"}.
std::string continue_line(std::string_view cause, std::int64_t now_ms);
// {"at":…,"source":…,"type":"wendro_retry"}: "auto" for the daemon's own retries, "user" for
// a retry the user asked for.
std::string retry_line(std::string_view source, std::int64_t now_ms);
// The user's turn as stored: {"at","context_handoff"?,"files","from_chat"?,"from_report"?,"linked_notes","text",
// "type":"wendro_user"} ("context_handoff" true on the hand-off prompt of a fresh start;
// "from_chat" names the agent that sent a delivered message, "from_report" the report of a
// turn of reports).
std::string user_entry_line(std::int64_t now_ms, std::string_view text, const std::vector<std::string>& linked_notes,
                            const json::Array& files, bool context_handoff = false,
                            const std::optional<json::Value>& from_chat = std::nullopt,
                            const std::optional<json::Value>& from_report = std::nullopt);

// The JSON form of a failure: {"detail","echo"?,"kind","recovery"?,"retry_in_ms"?}.
json::Value failure_value(const session::AgentFailure& failure);
// The line with "wendro_failure" set (keys sorted); a line that is no object is returned as is.
std::string annotate_failure(const json::Value& line, const session::AgentFailure& failure);

// Whether the newest turn is still open, walking back from the newest line: a "wendro_user"
// entry or a "wendro_retry" marker means open; a failure the daemon recorded without recovery
// (and not an echo) means closed, one with a planned recovery open; the provider's end of a
// turn means closed, except a claude "result" followed by the main agent's own output. A
// transcript without a user entry is closed.
bool transcript_tail_failure(AgentProvider provider, const std::vector<std::string>& lines);
// "wendro_continue" markers with cause "restart" after the newest "wendro_user" entry.
std::size_t count_restart_continues(const std::vector<std::string>& lines);
// The title a new agent takes from its first message: the first non-blank line, trimmed, at
// most 48 characters and then "...".
std::string message_title(std::string_view text);
// Non-empty, and only ASCII letters, digits, "-" and "_": what a provider conversation id given
// for resuming may hold.
bool is_plain_token(std::string_view text);
// A JSON object whose "type" is "wendro_user": a user turn the daemon wrote.
bool is_daemon_user_entry(std::string_view line);
// The "more" of the newest "wendro_user" entry whose "from_report" names `report_id` and whose
// "at" is `since_ms` or later; the walk back from the newest line ends at the first older user
// entry. None: no such turn.
std::optional<std::uint32_t> report_turn_since(const std::vector<std::string>& lines, const Uuid& report_id,
                                               std::int64_t since_ms);
// A JSON object of a live-only type (below): streamed to clients, never stored.
bool is_stream_line(std::string_view line);
// The same test as the cluster bridge names it for lines that arrive from peers.
inline bool is_transient_agent_line(std::string_view line) { return is_stream_line(line); }
// The "wendro_failure" a line carries; none when the line is no JSON object or the value does
// not read as a failure.
std::optional<session::AgentFailure> line_failure(std::string_view line);
// The provider conversation id the line announces (claude: a successful "result" or an
// "assistant" line without "error"; codex: "thread.started"; opencode: "sessionID").
std::optional<std::string> line_conversation_id(AgentProvider provider, std::string_view line);
// Open, not skipped, and no line after the newest user turn carries a failure with a planned
// recovery: the turn was left open with nobody coming back to it.
bool open_turn_without_recovery(AgentProvider provider, const std::vector<std::string>& lines, bool skip);
// True for the line types clients get live and the transcript never keeps.
bool is_live_only_type(std::string_view type);
// True for the bookkeeping types that carry no reply content.
bool is_bookkeeping_type(std::string_view type);

}  // namespace wendro::daemon::agent
