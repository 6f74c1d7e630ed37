/*
 * Turns one stored JSON line into a typed view and tells what the line means for its agent: a turn
 * boundary, a limit wait, a process start or end, a subagent's permission request or a new
 * background task list. read_transcript_line comes first and hides the lines that scans must not
 * see; the predicates then work on its type and value and keep no state. Members are reached by
 * one pointer walk through objects, where a missing key yields null rather than an error. The
 * templates are instantiated at the end for both JSON trees.
 */
#include "daemon/db/agents/transcript/lines.hpp"

#include "protocol/agent/transcript/turn_end.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::db {

namespace {

// Decodes the JSON Pointer escapes in a single pass, so "~01" becomes "~1" and is not decoded
// again to "/". A '~' before another character, or at the end, is kept as it stands.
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

// Follows the '/'-separated keys of `path`, a pointer without its leading '/'.
template <JsonTree Tree>
const Tree* follow(const Tree* at, std::string_view path) {
  // For "request/subtype" the first pass looks up "request" and drops it with its slash; the
  // second finds no '/' and returns the lookup of "subtype". An array or scalar on the way gives
  // null, so a pointer cannot index into an array.
  for (;;) {
    const std::size_t end = path.find('/');
    const std::string_view token = path.substr(0, end);
    if (!at->is_object()) return nullptr;
    at = token.find('~') == std::string_view::npos ? at->find(token) : at->find(unescape_token(token));
    if (!at || end == std::string_view::npos) return at;
    path.remove_prefix(end + 1);
  }
}

// The value a pointer names, the leading '/' optional.
template <JsonTree Tree>
const Tree* member_at(const Tree& value, std::string_view pointer) {
  return pointer.starts_with('/') ? follow(&value, pointer.substr(1)) : follow(&value, pointer);
}

// The result views the string held by the tree, so it must not outlive the tree or its document.
template <JsonTree Tree>
std::optional<std::string_view> text_in(const Tree& value, std::string_view pointer) {
  const Tree* at = member_at(value, pointer);
  if (!at || !at->is_string()) return std::nullopt;
  return std::string_view(at->as_string());
}

// A missing or non-string member compares as nullopt, which equals no text, not even an empty one.
template <JsonTree Tree>
bool is_text(const Tree& value, std::string_view pointer, std::string_view text) {
  return text_in(value, pointer) == text;
}

// A top-level key that is missing or null: the line comes from the main agent.
template <JsonTree Tree>
bool from_main_agent(const Tree& value) {
  const Tree* parent = json_at(value, "/parent_tool_use_id");
  return !parent || parent->is_null();
}

const json::Value& as_value(const json::Value& value) { return value; }
json::Value as_value(const json::Node& node) { return node.to_value(); }

}  // namespace

// Unlike text_at, this form requires the leading '/': "subtype" gives null here. An empty pointer
// names the whole value.
template <JsonTree Tree>
const Tree* json_at(const Tree& value, std::string_view pointer) {
  if (pointer.empty()) return &value;
  if (pointer.front() != '/') return nullptr;
  return follow(&value, pointer.substr(1));
}

const std::string* text_at(const json::Value& value, std::string_view pointer) {
  const json::Value* at = member_at(value, pointer);
  return at && at->is_string() ? &at->as_string() : nullptr;
}

std::optional<std::string_view> text_at(const json::Node& value, std::string_view pointer) {
  return text_in(value, pointer);
}

std::optional<ParsedTranscriptLine> read_transcript_line(std::string text) {
  auto doc = json::Document::read(std::move(text));
  if (!doc || !doc->root().is_object()) return std::nullopt;
  const json::Node& v = doc->root();
  const json::Node* failure = v.find("wendro_failure");
  // The presence of the key is what counts. A null or non-object failure has no echo or recovery
  // to look at, so the line is kept with has_failure set.
  if (failure) {
    const json::Node* echo = failure->is_object() ? failure->find("echo") : nullptr;
    const json::Node* recovery = failure->is_object() ? failure->find("recovery") : nullptr;
    if ((echo && echo->is_bool() && echo->as_bool()) || (recovery && !recovery->is_null())) return std::nullopt;
  }
  const json::Node* type = v.find("type");
  if (!type || !type->is_string()) return std::nullopt;
  // The nodes and the text stay in place when the document moves into the line.
  ParsedTranscriptLine line;
  // Type and value both view the document, so whoever needs them longer than the line must copy
  // them first, as the scans do with to_value.
  line.type = type->as_string();
  line.has_failure = failure != nullptr;
  line.value = v;
  line.document = std::move(*doc);
  return line;
}

std::optional<ParsedTranscriptLine> parse_transcript_line(std::string_view text) {
  return read_transcript_line(std::string(text));
}

bool is_turn_end(AgentProvider provider, std::string_view type) { return is_agent_turn_end(provider, type); }

template <JsonTree Tree>
bool is_turn_boundary(AgentProvider provider, std::string_view type, const Tree& value, bool has_failure) {
  // A failure bounds the turn whatever the line's type is. A system line counts only with subtype
  // "init"; others, such as background_tasks_changed, leave the turn open.
  return has_failure || is_turn_end(provider, type) || type == "wendro_retry" || type == "wendro_user" ||
         (type == "system" && is_text(value, "subtype", "init"));
}

template <JsonTree Tree>
LimitWait limit_wait_signal(AgentProvider provider, std::string_view type, const Tree& value) {
  // NoSignal means the line gives no evidence either way, which is not the same as NotWaiting. A
  // subagent's line says nothing about the main agent's wait.
  if (provider != AgentProvider::Claude || !from_main_agent(value)) return LimitWait::NoSignal;
  if (type == "system") {
    if (is_text(value, "subtype", "init")) return LimitWait::NotWaiting;
    if (!is_text(value, "subtype", "api_retry")) return LimitWait::NoSignal;
    // A retry counts as a limit wait when its numeric status is 429 (HTTP Too Many Requests) or
    // its error text is "rate_limit". A status stored as text fails the first test, and the error
    // text then decides.
    const Tree* status = value.find("error_status");
    if (status && status->is_unsigned() && status->as_unsigned() == 429) return LimitWait::Waiting;
    return is_text(value, "error", "rate_limit") ? LimitWait::Waiting : LimitWait::NotWaiting;
  }
  // Output of the main agent shows that a request got through, so it is not waiting.
  if (type == "stream_event" || type == "assistant") return LimitWait::NotWaiting;
  return LimitWait::NoSignal;
}

template <JsonTree Tree>
bool is_resume_signal(AgentProvider provider, std::string_view type, const Tree& value) {
  return provider == AgentProvider::Claude && (type == "stream_event" || type == "assistant") &&
         from_main_agent(value);
}

template <JsonTree Tree>
bool is_session_end_marker(std::string_view type, const Tree& value) {
  if (type == "control_response") {
    auto id = text_in(value, "/response/request_id");
    // An id that is just the 12-character prefix already counts.
    return id && id->size() >= 12 && id->starts_with("wendro-init-");
  }
  if (type == "system") {
    // The subtype does not matter here. kBackgroundTasksEndedLine carries this key, so closing a
    // task list also marks a process end for the scan of subagent requests.
    const Tree* ended = value.is_object() ? value.find("wendro_ended") : nullptr;
    return ended && ended->is_bool() && ended->as_bool();
  }
  return false;
}

template <JsonTree Tree>
std::optional<std::string> subagent_permission_request_id(std::string_view type, const Tree& value) {
  if (type != "control_request" || !is_text(value, "/request/subtype", "can_use_tool")) return std::nullopt;
  // A non-empty agent_id is what tells a subagent's request from one of the main agent.
  auto agent = text_in(value, "/request/agent_id");
  if (!agent || agent->empty()) return std::nullopt;
  auto id = text_in(value, "/request_id");
  if (!id) return std::nullopt;
  return std::string(*id);
}

// Nullopt means the line announces no list, while an empty vector announces that no task is left.
// The newest-first scan needs the difference to know when to stop.
template <JsonTree Tree>
std::optional<std::vector<AgentBackgroundTask>> background_tasks_of_line(std::string_view type, const Tree& value) {
  if (type != "system" || !is_text(value, "subtype", "background_tasks_changed") || !from_main_agent(value))
    return std::nullopt;
  const Tree* tasks = value.find("tasks");
  if (!tasks || !tasks->is_array()) return std::nullopt;
  std::vector<AgentBackgroundTask> out;
  for (const Tree& e : tasks->as_array())
    if (auto task = rec::read<AgentBackgroundTask>(as_value(e))) out.push_back(std::move(*task));
  return out;
}

// Each reader serves both trees.
#define WENDRO_TRANSCRIPT_READERS(Tree)                                                                          \
  template const Tree* json_at(const Tree&, std::string_view);                                                  \
  template bool is_turn_boundary(AgentProvider, std::string_view, const Tree&, bool);                           \
  template LimitWait limit_wait_signal(AgentProvider, std::string_view, const Tree&);                           \
  template bool is_resume_signal(AgentProvider, std::string_view, const Tree&);                                 \
  template bool is_session_end_marker(std::string_view, const Tree&);                                           \
  template std::optional<std::string> subagent_permission_request_id(std::string_view, const Tree&);            \
  template std::optional<std::vector<AgentBackgroundTask>> background_tasks_of_line(std::string_view, const Tree&);
// The template bodies are visible only in this .cpp, so other files link against these
// instantiations; a reader left out of the macro would fail to link there.
WENDRO_TRANSCRIPT_READERS(json::Value)
WENDRO_TRANSCRIPT_READERS(json::Node)
#undef WENDRO_TRANSCRIPT_READERS

}  // namespace wendro::db
