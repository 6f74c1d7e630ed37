#pragma once
// The OpenCode server back end of a durable agent's session: "serve --port 0 --hostname
// 127.0.0.1" with a user name and a fresh 64-hex password in its environment, its listen
// address read from its output (at most 60 s), then one turn over HTTP with basic
// authentication: the session created (three deny rules) or looked up, the event stream
// subscribed, the prompt sent, events published until the session goes idle; permission
// requests answered, an interrupt sent as an abort once the session was busy.

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/session/server_backend.hpp"
#include "util/json/value.hpp"

namespace wendro::daemon::session {

// "http://127.0.0.1:<port>" when the line's first "http://" address is exactly that.
std::optional<std::string> parse_opencode_listen_url(std::string_view line);

// An event-stream body decoded into the data texts of its events.
struct EventStreamDecoder {
  std::string pending;
  std::string data;
  bool collecting = false;
  std::deque<std::string> events;
};
void push_event_bytes(EventStreamDecoder& decoder, std::string_view chunk);

struct OpencodeOptions {
  std::optional<std::string> provider_id, model_id, agent, variant;
  bool auto_approve = false;
};
OpencodeOptions opencode_agent_options(const std::vector<std::string>& args);
json::Value opencode_prompt_body(const OpencodeOptions& options, const std::string& prompt);
json::Value opencode_new_session_body();
// Letters, digits, "-" and "_", at least one.
bool is_opencode_id(std::string_view id);
// 64 lowercase hex digits from two random version-4 identifiers.
std::string opencode_server_password();

struct OpencodeSignal {
  enum class Kind { forward, error, permission, busy, idle } kind;
  json::Value payload;  // the event to publish, the error object, or the permission id
};
std::optional<OpencodeSignal> classify_opencode_event(const json::Value& event, std::string_view session_id);
json::Value make_opencode_event(std::string_view kind, std::string_view session_id, std::string_view member, json::Value value);
json::Value interrupted_error_event(std::string_view session_id);

struct OpencodeSpawnRequest {
  std::string program;
  std::string working_dir;
  std::vector<std::string> extra_args;
  std::optional<std::string> resume_id;
  std::map<std::string, std::string> env;
  std::optional<std::string> run_as_user;
  std::shared_ptr<ConversationSlot> conversation;
  SessionOutput output;
  std::promise<ExitReport> completion;
};
Result<std::shared_ptr<TurnBackend>> spawn_opencode_server_backend(OpencodeSpawnRequest request);

}  // namespace wendro::daemon::session
