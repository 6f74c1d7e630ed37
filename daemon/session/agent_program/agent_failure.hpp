#pragma once
// Failed agent turns: how an output line becomes a turn failure (a readable message and the
// HTTP status the provider gave), how failures and failed program starts are sorted into kinds,
// how authentication failures are recognised for the login prompt, where a usage limit's reset
// time is read, and which recovery the daemon chooses (update the program, retry after a pause,
// wait for the reset). Nothing here fails: malformed lines give no failure or a default text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/agent/providers/provider.hpp"
#include "util/json/value.hpp"

namespace wendro::daemon::session {

struct TurnFailure {
  std::optional<std::uint64_t> status;
  std::string message;
  bool from_assistant_message = false;
  bool without_reply = false;
  bool operator==(const TurnFailure&) const = default;
};

enum class AgentFailureKind : std::uint8_t {
  cli_missing,
  cli_outdated,
  auth_required,
  model_unavailable,
  usage_limit,
  overloaded,
  network,
  context_too_long,
  crashed,
  unknown,
};
enum class AgentRecovery : std::uint8_t { update_cli, retry, wait_for_reset };

struct AgentFailure {
  AgentFailureKind kind = AgentFailureKind::unknown;
  std::string detail;
  std::optional<AgentRecovery> recovery;
  std::optional<std::uint64_t> retry_in_ms;
  bool echo = false;
  bool operator==(const AgentFailure&) const = default;
};

// One turn's recovery bookkeeping, owned by the caller.
struct TurnRecoveryState {
  std::optional<std::int64_t> usage_reset_at;  // seconds since the Unix epoch
  std::uint64_t transient_retries = 0;
  std::uint64_t usage_retries = 0;
  bool cli_update_tried = false;
  bool failure_seen = false;
  bool transient_retries_disabled = false;
};

std::optional<TurnFailure> classify_turn_failure(AgentProvider provider, const json::Value& line);
AgentFailureKind failure_kind(const TurnFailure& failure);
AgentFailureKind classify_spawn_failure(std::string_view error_text);
// The text trimmed when it holds an authentication text, else none.
std::optional<std::string> auth_failure_text(std::string_view text);
std::optional<std::string> auth_failure_message(std::string_view line);
std::optional<std::int64_t> rate_limit_reset_at(const json::Value& line);
void note_rate_limit_reset(TurnRecoveryState& state, const json::Value& line);
// `now_ms`: milliseconds since the Unix epoch.
std::optional<AgentFailure> decide_turn_recovery(TurnRecoveryState& state, AgentProvider provider, const json::Value& line,
                                                 std::int64_t now_ms);

// The string elements of the event's "errors" array joined by line feeds, none when blank.
std::optional<std::string> failure_text_from_errors_array(const json::Value& event);
// "/error/message" trimmed, none when blank or not a string.
std::optional<std::string> failure_text_from_error_message(const json::Value& event);

}  // namespace wendro::daemon::session
