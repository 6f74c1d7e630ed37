/*
 * Reads one transcript line into its type and JSON value, then classifies such lines by provider,
 * type and a few keys. parse_transcript_line comes first and drops the lines that no scan should
 * see; the predicates take the resulting type and value as separate arguments and keep no state
 * between calls. Their nested lookups go through json_at and text_at, which give null for an
 * absent or wrongly typed value, so a malformed line counts as no match and not as an error.
 */
#include "daemon/db/agents/transcript_lines.hpp"

#include "protocol/rec/rec.hpp"
#include "util/json/parser.hpp"

namespace wendro::db {

namespace {

bool is_text(const json::Value& value, std::string_view key, std::string_view text) {
  const std::string* s = text_at(value, key);
  return s && *s == text;
}

// A top-level key that is missing or null: the line comes from the main agent.
bool from_main_agent(const json::Value& value) {
  const json::Value* parent = json_at(value, "/parent_tool_use_id");
  return !parent || parent->is_null();
}

// One left-to-right pass, so an escape that yields a tilde is not read again: "~01" becomes "~1",
// not "/". A tilde before any other character, or at the end, stays as it is.
std::string unescape_token(std::string_view token) {
  std::string out;
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
      out += token[i + 1] == '0' ? '~' : '/';
      ++i;
    } else {
      out += token[i];
    }
  }
  return out;
}

}  // namespace

// Walks one key per round: "/request/subtype" looks up "request", leaves "/subtype", then looks up
// "subtype". An empty pointer gives the value itself. Only objects are entered, so a step into an
// array gives null. The result points into `value` and lives no longer than it.
const json::Value* json_at(const json::Value& value, std::string_view pointer) {
  const json::Value* at = &value;
  while (!pointer.empty()) {
    if (pointer.front() != '/') return nullptr;
    pointer.remove_prefix(1);
    std::size_t end = pointer.find('/');
    std::string key = unescape_token(pointer.substr(0, end));
    pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
    if (!at->is_object()) return nullptr;
    at = at->find(key);
    if (!at) return nullptr;
  }
  return at;
}

const std::string* text_at(const json::Value& value, std::string_view pointer) {
  // A bare key such as "subtype" gets its slash here. The temporary string lasts until json_at has
  // returned, and the result points into `value`, not into the pointer text. A bare key that
  // itself contains a slash would be walked as a path.
  const json::Value* at = json_at(value, pointer.starts_with('/') ? pointer : std::string("/") + std::string(pointer));
  return at && at->is_string() ? &at->as_string() : nullptr;
}

std::optional<ParsedTranscriptLine> parse_transcript_line(std::string_view text) {
  auto v = json::parse(text);
  if (!v || !v->is_object()) return std::nullopt;
  const json::Value* failure = v->find("wendro_failure");
  if (failure) {
    const json::Value* echo = failure->is_object() ? failure->find("echo") : nullptr;
    const json::Value* recovery = failure->is_object() ? failure->find("recovery") : nullptr;
    if ((echo && echo->is_bool() && echo->as_bool()) || (recovery && !recovery->is_null())) return std::nullopt;
  }
  const json::Value* type = v->find("type");
  if (!type || !type->is_string()) return std::nullopt;
  ParsedTranscriptLine line;
  // `type` points into `v`, so its text has to be copied before the value is moved out below.
  line.type = type->as_string();
  line.has_failure = failure != nullptr;
  line.value = std::move(*v);
  return line;
}

bool is_turn_end(AgentProvider provider, std::string_view type) {
  switch (provider) {
    case AgentProvider::Claude: return type == "result";
    case AgentProvider::Codex: return type == "turn.completed" || type == "turn.failed" || type == "error";
    case AgentProvider::OpenCode:
    case AgentProvider::OpenRouter: return type == "wendro_result" || type == "error";
  }
  return false;
}

bool is_turn_boundary(AgentProvider provider, std::string_view type, const json::Value& value, bool has_failure) {
  return has_failure || is_turn_end(provider, type) || type == "wendro_retry" || type == "wendro_user" ||
         (type == "system" && is_text(value, "subtype", "init"));
}

// NoSignal means the line says nothing about waiting, so an earlier state can stand; NotWaiting is
// evidence that the wait is over. Subagent lines give NoSignal, because they do not show what the
// main agent is doing.
LimitWait limit_wait_signal(AgentProvider provider, std::string_view type, const json::Value& value) {
  if (provider != AgentProvider::Claude || !from_main_agent(value)) return LimitWait::NoSignal;
  if (type == "system") {
    if (is_text(value, "subtype", "init")) return LimitWait::NotWaiting;
    if (!is_text(value, "subtype", "api_retry")) return LimitWait::NoSignal;
    // An api_retry counts as waiting with a numeric error_status of 429 or, failing that, the
    // error text "rate_limit". A retry for another cause, such as status 500 with other text,
    // gives NotWaiting.
    const json::Value* status = value.find("error_status");
    if (status && status->is_unsigned() && status->as_unsigned() == 429) return LimitWait::Waiting;
    return is_text(value, "error", "rate_limit") ? LimitWait::Waiting : LimitWait::NotWaiting;
  }
  if (type == "stream_event" || type == "assistant") return LimitWait::NotWaiting;
  return LimitWait::NoSignal;
}

bool is_resume_signal(AgentProvider provider, std::string_view type, const json::Value& value) {
  return provider == AgentProvider::Claude && (type == "stream_event" || type == "assistant") &&
         from_main_agent(value);
}

bool is_session_end_marker(std::string_view type, const json::Value& value) {
  if (type == "control_response") {
    const std::string* id = text_at(value, "/response/request_id");
    return id && id->size() >= 12 && id->starts_with("wendro-init-");
  }
  if (type == "system") {
    const json::Value* ended = value.is_object() ? value.find("wendro_ended") : nullptr;
    return ended && ended->is_bool() && ended->as_bool();
  }
  return false;
}

std::optional<std::string> subagent_permission_request_id(std::string_view type, const json::Value& value) {
  if (type != "control_request" || !is_text(value, "/request/subtype", "can_use_tool")) return std::nullopt;
  const std::string* agent = text_at(value, "/request/agent_id");
  // An absent or empty agent_id means the request is not a subagent's.
  if (!agent || agent->empty()) return std::nullopt;
  const std::string* id = text_at(value, "/request_id");
  if (!id) return std::nullopt;
  return *id;
}

std::optional<std::vector<AgentBackgroundTask>> background_tasks_of_line(std::string_view type,
                                                                          const json::Value& value) {
  if (type != "system" || !is_text(value, "subtype", "background_tasks_changed") || !from_main_agent(value))
    return std::nullopt;
  // An empty array gives an empty list, meaning no tasks are left, while none means the line does
  // not speak of tasks. kBackgroundTasksEndedLine relies on this difference.
  const json::Value* tasks = value.find("tasks");
  if (!tasks || !tasks->is_array()) return std::nullopt;
  std::vector<AgentBackgroundTask> out;
  for (const json::Value& e : tasks->as_array())
    if (auto task = rec::read<AgentBackgroundTask>(e)) out.push_back(std::move(*task));
  return out;
}

}  // namespace wendro::db
