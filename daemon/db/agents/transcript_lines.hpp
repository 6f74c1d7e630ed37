#pragma once
// The line shapes of agent transcripts that the store recognises by their JSON keys: the
// line reader and the predicates over a read line. No database access here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/agent/agent_parts.hpp"
#include "protocol/agent/agent_provider.hpp"
#include "util/json/value.hpp"

namespace wendro::db {

struct ParsedTranscriptLine {
  std::string type;    // the top-level "type"
  json::Value value;   // the whole line
  bool has_failure = false;  // a "wendro_failure" record written by the daemon
};

// None for a line that is not JSON, has no string "type", or carries a failure that is an
// echo or already has its recovery recorded: such lines are invisible to every scan.
std::optional<ParsedTranscriptLine> parse_transcript_line(std::string_view text);

bool is_turn_end(AgentProvider provider, std::string_view type);
bool is_turn_boundary(AgentProvider provider, std::string_view type, const json::Value& value, bool has_failure);

enum class LimitWait { NoSignal, Waiting, NotWaiting };
LimitWait limit_wait_signal(AgentProvider provider, std::string_view type, const json::Value& value);

// Output of the main agent (not of a subagent) from a provider that can resume after a wait.
bool is_resume_signal(AgentProvider provider, std::string_view type, const json::Value& value);
// The start or end of the agent's process: the answer to the daemon's initialisation request,
// or a system line carrying the boolean "wendro_ended" (then its value).
bool is_session_end_marker(std::string_view type, const json::Value& value);
// The request id of a subagent's tool permission request.
std::optional<std::string> subagent_permission_request_id(std::string_view type, const json::Value& value);
// The background task list a line announces (elements that do not read are skipped).
std::optional<std::vector<AgentBackgroundTask>> background_tasks_of_line(std::string_view type,
                                                                          const json::Value& value);

// The line that closes an agent's background task list.
inline constexpr std::string_view kBackgroundTasksEndedLine =
    R"({"type":"system","subtype":"background_tasks_changed","tasks":[],"wendro_ended":true})";

// The value at a JSON Pointer of object keys ("/request/subtype"); null when absent.
const json::Value* json_at(const json::Value& value, std::string_view pointer);
// The text at a pointer, when it is a string.
const std::string* text_at(const json::Value& value, std::string_view pointer);

}  // namespace wendro::db
