#pragma once
// Automatic recovery of a failed agent turn. The capture plans each failing output line
// (`decide_failure_recovery`); a plan with an action starts one recovery task (`schedule_agent_recovery`),
// which updates the agent's program, waits out a transient failure or waits for a usage limit
// to reset, and then, unless the user sent a newer message meanwhile, marks the transcript and
// sends the turn again. A recovery that cannot go on writes a failure line without a plan,
// which closes the turn and never starts another recovery. Every line written here goes
// through the session's output, so the capture stores it in order with the agent's own.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/agent/services.hpp"
#include "daemon/session/agent_program/agent_failure.hpp"
#include "util/json/value.hpp"

namespace wendro::daemon::agent {

inline constexpr std::string_view kLimitResetPrompt = "The usage limit has reset. Continue where you left off.";
inline constexpr std::string_view kCliUpdatedMidReplyText =
    "The agent CLI was updated while this reply was running, which stopped it. Send the message again to retry it.";
inline constexpr std::chrono::seconds kCliUpdateTimeout{300};

// The plan for one output line against the turn's state; none when the line is no failure.
// `now_ms`: milliseconds since the Unix epoch (a usage limit's wait runs to its reset).
std::optional<session::AgentFailure> decide_failure_recovery(session::TurnRecoveryState& state, AgentProvider provider,
                                                   const json::Value& line, std::int64_t now_ms);

// Starts the task that carries the plan out (a plan without an action starts nothing). A
// usage-limit wait is registered before this returns.
void schedule_agent_recovery(std::shared_ptr<const AgentServices> services, const Uuid& agent_id, const Uuid& session_id,
                         AgentProvider provider, const session::AgentFailure& plan);

// Ends the agent's usage-limit wait; whether there was one.
bool cancel_recovery_wait(const AgentServices& services, const Uuid& agent_id);
bool recovery_wait_pending(const AgentServices& services, const Uuid& agent_id);

// What a line means for an agent whose recovery waits for a usage limit to reset: a sub-agent's
// or background task's line or the continuation marker changes nothing, a line without reply
// content is dropped, reply content ends the wait (the agent went on by itself).
enum class LineDuringLimitWait { neutral, drop, resume };
LineDuringLimitWait classify_line_during_wait(AgentProvider provider, const json::Value& line);

// The newest turn is open, no agent process runs to finish it, and no failure was recorded
// for it.
bool newest_turn_left_open(AgentProvider provider, const std::vector<std::string>& lines, bool process_runs);

// The provider refused the stored conversation: it is forgotten and the last prompt sent again
// with `preface` directly in front of it. Blocks (run on the blocking pool).
void retry_rejected_conversation(const AgentServices& services, const Uuid& session_id,
                                 const std::optional<std::string>& preface);

// The agent program's own updater: "update" for claude and codex, "upgrade" for opencode; none
// for openrouter.
std::optional<std::string_view> cli_update_argument(AgentProvider provider);

}  // namespace wendro::daemon::agent
