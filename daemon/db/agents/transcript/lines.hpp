#pragma once
// The line shapes of agent transcripts that the store recognises by their JSON keys: the
// line reader and the predicates over a read line. No database access here.
//
// A stored line is read into an arena document (json::Node): lines are often large (a tool's
// output, a whole answer) and a scan looks at a few members of each. Every predicate also
// takes a tree of Values, for requests handed out of the store and for callers holding one.

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/agent/parts.hpp"
#include "protocol/agent/providers/provider.hpp"
#include "util/json/document.hpp"
#include "util/json/value.hpp"

namespace wendro::db {

template <class T>
concept JsonTree = std::same_as<T, json::Value> || std::same_as<T, json::Node>;

struct ParsedTranscriptLine {
  std::string_view type;  // the top-level "type"
  json::Node value;       // the whole line
  bool has_failure = false;  // a "wendro_failure" record written by the daemon
  std::optional<json::Document> document;  // holds the text and nodes `type` and `value` view
};

// None for a line that is not JSON, has no string "type", or carries a failure that is an
// echo or already has its recovery recorded: such lines are invisible to every scan.
// The first form keeps `text` (moved in); the second copies it.
std::optional<ParsedTranscriptLine> read_transcript_line(std::string text);
std::optional<ParsedTranscriptLine> parse_transcript_line(std::string_view text);

bool is_turn_end(AgentProvider provider, std::string_view type);
template <JsonTree Tree>
bool is_turn_boundary(AgentProvider provider, std::string_view type, const Tree& value, bool has_failure);

enum class LimitWait { NoSignal, Waiting, NotWaiting };
template <JsonTree Tree>
LimitWait limit_wait_signal(AgentProvider provider, std::string_view type, const Tree& value);

// Output of the main agent (not of a subagent) from a provider that can resume after a wait.
template <JsonTree Tree>
bool is_resume_signal(AgentProvider provider, std::string_view type, const Tree& value);
// The start or end of the agent's process: the answer to the daemon's initialisation request,
// or a system line carrying the boolean "wendro_ended" (then its value).
template <JsonTree Tree>
bool is_session_end_marker(std::string_view type, const Tree& value);
// The request id of a subagent's tool permission request.
template <JsonTree Tree>
std::optional<std::string> subagent_permission_request_id(std::string_view type, const Tree& value);
// The background task list a line announces (elements that do not read are skipped).
template <JsonTree Tree>
std::optional<std::vector<AgentBackgroundTask>> background_tasks_of_line(std::string_view type, const Tree& value);

// The line that closes an agent's background task list.
inline constexpr std::string_view kBackgroundTasksEndedLine =
    R"({"type":"system","subtype":"background_tasks_changed","tasks":[],"wendro_ended":true})";

// The value at a JSON Pointer of object keys ("/request/subtype"); null when absent.
template <JsonTree Tree>
const Tree* json_at(const Tree& value, std::string_view pointer);
// The text at a pointer, when it is a string; the leading '/' may be left out ("subtype").
const std::string* text_at(const json::Value& value, std::string_view pointer);
std::optional<std::string_view> text_at(const json::Node& value, std::string_view pointer);

}  // namespace wendro::db
